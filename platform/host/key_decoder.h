// Turns the bytes a terminal sends into the keys a PC keyboard BIOS gives.
// Pure: fed one byte at a time, told when the line has gone quiet, it keeps
// no clock and touches no terminal.
//
// A key comes out as the BIOS keyboard word: the character code in the low
// byte, the scan code in the high byte. An extended key has character 0 and
// its scan code (Up is 4800h); a plain key has its character and scan code 0.
// Ctrl-C comes out as kKeyBreak, which is no key at all.
#pragma once

#include <stdint.h>

constexpr uint16_t kKeyBreak = 0xFFFF;
// No byte or quiet spell gives more than this many results.
constexpr uint8_t kMaxKeysPerStep = 2;

// Longest sequence kept whole; a longer one is dropped up to its end.
constexpr uint8_t kHeldBytesMax = 24;

struct KeyDecoder {
    uint8_t held[kHeldBytesMax];
    uint8_t heldLength;
    bool skipping;  // inside an overlong sequence, dropping up to its final byte
};

void ResetKeyDecoder(KeyDecoder& decoder);

// Feeds one byte; writes the results it completes to `keys` and returns how
// many (0..kMaxKeysPerStep).
uint8_t DecodeKeyByte(KeyDecoder& decoder, uint8_t byte, uint16_t* keys);

// No byte came for a while: what is held is all there is. A lone Esc is the
// Esc key; any other unfinished sequence is dropped.
uint8_t DecodeKeyPause(KeyDecoder& decoder, uint16_t* keys);

// True while bytes are held that the next byte or a pause decides.
bool KeyDecoderHolding(const KeyDecoder& decoder);
