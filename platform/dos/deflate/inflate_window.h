// The history a deflate stream copies from: 32 KiB, more than the program's
// one segment can spare, so on dos it is a block of memory of its own,
// taken from DOS when a stream starts and given back when it ends. Every
// access goes through the two procedures below, so that the decoder does not
// depend on where the window lies.
#pragma once

#include <stdint.h>

#include "platform/place.h"

constexpr uint16_t kWindowBytes = 32768;

// Ends the program with the failure report when the memory is not there.
void OpenWindow(Place at);
void CloseWindow();

// `at` is below kWindowBytes.
uint8_t WindowByte(uint16_t at);
void SetWindowByte(uint16_t at, uint8_t value);
