// Turns the bytes a terminal sends into the keys a PC keyboard BIOS gives.
// Pure: fed one byte at a time, told when the line has gone quiet, it keeps
// no clock and touches no terminal.
//
// A key comes out as the BIOS keyboard word: the character code in the low
// byte, the scan code in the high byte. An extended key has character 0 and
// its scan code (Up is 4800h); a plain key has its character and scan code 0.
// Ctrl-C comes out as kKeyBreak, which is no key at all.
//
// What the terminal sends of its own accord or in answer to a query
// (strings such as OSC, DCS and APC, reports such as the cursor position)
// is taken whole and gives no key, whenever it comes and however long it is.
#pragma once

#include <stdint.h>

constexpr uint16_t kKeyBreak = 0xFFFF;
// No byte or quiet spell gives more than this many results.
constexpr uint8_t kMaxKeysPerStep = 2;

// Longest sequence kept whole; a longer one is dropped up to its end.
constexpr uint8_t kHeldBytesMax = 24;

// What is being dropped byte by byte, without being held.
enum KeySkip : uint8_t {
    kSkipNothing,
    kSkipSequence,   // an overlong sequence, up to its final byte
    kSkipString,     // a terminal's string (OSC, DCS, SOS, PM, APC), up to its end
    kSkipStringEsc,  // the same, after an Esc that may begin its end (ESC \)
};

struct KeyDecoder {
    uint8_t held[kHeldBytesMax];
    uint8_t heldLength;
    uint8_t skip;  // a KeySkip
};

void ResetKeyDecoder(KeyDecoder& decoder);

// Feeds one byte; writes the results it completes to `keys` and returns how
// many (0..kMaxKeysPerStep).
uint8_t DecodeKeyByte(KeyDecoder& decoder, uint8_t byte, uint16_t* keys);

// No byte came for a while: what is held is all there is. A lone Esc is the
// Esc key; any other unfinished sequence is dropped. A string that has begun
// goes on being dropped: a slow line may pause inside it.
uint8_t DecodeKeyPause(KeyDecoder& decoder, uint16_t* keys);

// True while bytes are held that the next byte or a pause decides; not
// while a string is being dropped, which no pause ends.
bool KeyDecoderHolding(const KeyDecoder& decoder);
