// The recording platform's clock and recording: a virtual 70 Hz retrace
// clock that moves when the installer waits for a retrace, polls for a key
// or uses the disk, and the recording of the screen at every tick at which
// it changed. A recording installer is the real installer code linked with
// this platform instead of the host's, so that what it records is what the
// installer draws, at the time it would draw it.
#pragma once

#include <stdint.h>

#include "platform/terminal/vga_model.h"

// Opens the recording file and records the screen as the console found it.
// Returns false when the file cannot be made.
bool StartRecording(const char* path);
// The tick the clock stands at.
uint32_t Now();
// One frame passes: the screen is recorded if it changed.
void NextTick();
// Disk time: each byte moved and each operation that reaches the disk's
// directory (open, create, close, erase, rename, make, find) costs a share
// of a frame, as a period hard disk would. The recording counts these
// frames apart from the others.
void SpendTransfer(uint32_t bytes);
void SpendOperation();
// Decoding time of a packed payload: each decoded byte costs a share of a
// frame, as decoding on a period processor would.
void SpendDecoding(uint32_t decodedBytes);
// Writes the last screen and the end record and closes the file.
void FinishRecording(uint8_t how);

// The keys the recording gives, one after another: each becomes available a
// set number of ticks after the installer first asks for it.
void SetKeyScript(const char* destination);
bool KeyDue();
// Waits (letting ticks pass) until the next key is due and takes it; ends
// the recording when the script has no key left.
uint8_t TakeKey();
