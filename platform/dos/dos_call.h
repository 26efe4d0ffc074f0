// INT 21h with the program's error rule: a call that DOS fails gives DOS's
// error number, or 150 plus the device's code when the failure came through
// the critical-error handler (a write-protected or not-ready disk).
#pragma once

#include <stdint.h>

#include "platform/dos/bios.h"
#include "platform/place.h"
#include "platform/short_string.h"

// True when the call succeeded; otherwise `error` holds the number.
bool TryDos(Registers& regs, uint16_t& error);
// A failed call ends the program with the failure report.
void DosOrFail(Registers& regs, Place at);

// A short string as DOS takes names: zero-terminated, in a buffer of the
// caller's that holds 256 bytes.
void ToAsciiz(const ShortString& text, char* buffer);

inline uint16_t Offset(const void* p) {
    return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(p));
}
