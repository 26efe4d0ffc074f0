// The keyboard buffer as the BIOS keeps it, for a console that reads its
// keys itself: keyboard words (scan code high, character low) waiting in
// the order typed, and the scan code of an extended key whose first byte,
// 0, has already been given out.
#pragma once

#include <stdint.h>

constexpr uint16_t kKeyBufferSize = 256;

// No key waiting, nothing half given out.
void ClearKeyBuffer();
// A key behind those waiting; a full buffer drops it, as the BIOS does.
void BufferKey(uint16_t key);
uint16_t KeysBuffered();
// Whether a byte is there to give without waiting: a key, or the scan code
// of an extended key half given out.
bool KeyByteWaiting();
// The next byte a program reads: the scan code half given out, else the
// next key's character, which for an extended key (character 0) leaves its
// scan code for the read after. Only when KeyByteWaiting().
uint8_t TakeKeyByte();
