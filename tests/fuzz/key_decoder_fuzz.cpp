// The key decoder fed whatever a terminal line might carry. Byte FFh, which
// no terminal sends as part of a key, stands for a quiet spell on the line.
//
// Besides never crashing, every result must be a key the BIOS could give:
// Ctrl-Break, a plain character with scan code 0, or character 0 with the
// scan code of an extended key the decoder knows. Bytes inside an escape
// sequence never come out as printable text, except the keypad's own
// characters, a terminal's string gives no key at all, and a quiet spell
// always leaves nothing held.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include "platform/host/key_decoder.h"

namespace {

constexpr uint8_t kPause = 0xFF;
constexpr uint8_t kEsc = 0x1B;

bool KnownScanCode(uint8_t scan) {
    static constexpr uint8_t kScans[] = {3,  15, 59, 60, 61, 62, 63, 64, 65, 66, 67,  68,
                                         71, 72, 73, 75, 77, 79, 80, 81, 82, 83, 133, 134};
    for (uint8_t s : kScans) {
        if (s == scan) return true;
    }
    return false;
}

bool KeypadCharacter(uint8_t c) {
    for (const char* k = "=*+,-./0123456789"; *k != '\0'; ++k) {
        if (static_cast<uint8_t>(*k) == c) return true;
    }
    return false;
}

void Require(bool holds) {
    if (!holds) abort();
}

void CheckKeys(const uint16_t* keys, uint8_t count, bool insideEscape) {
    Require(count <= kMaxKeysPerStep);
    for (uint8_t i = 0; i < count; ++i) {
        const uint16_t key = keys[i];
        if (key == kKeyBreak) continue;
        const uint8_t character = static_cast<uint8_t>(key & 0xFF);
        const uint8_t scan = static_cast<uint8_t>(key >> 8);
        if (character == 0) {
            Require(KnownScanCode(scan));
        } else {
            Require(scan == 0);
            if (insideEscape && character >= 0x20 && character < 0x7F) {
                Require(KeypadCharacter(character));
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    KeyDecoder decoder;
    ResetKeyDecoder(decoder);
    Require(!KeyDecoderHolding(decoder));
    uint16_t keys[kMaxKeysPerStep + 1];
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == kPause) {
            CheckKeys(keys, DecodeKeyPause(decoder, keys), false);
            Require(!KeyDecoderHolding(decoder));
            continue;
        }
        const bool insideEscape =
            decoder.skip != kSkipNothing || (decoder.heldLength > 0 && decoder.held[0] == kEsc);
        const bool insideString = decoder.skip == kSkipString;
        const uint8_t count = DecodeKeyByte(decoder, data[i], keys);
        CheckKeys(keys, count, insideEscape);
        if (insideString && data[i] != 0x03) {
            // Nothing of a terminal's string is ever a key, its end included.
            Require(count == 0);
        }
        Require(decoder.heldLength <= kHeldBytesMax);
        if (data[i] == 0x03) {
            // Ctrl-C is never swallowed by what came before it.
            Require(count == 1 && keys[0] == kKeyBreak && !KeyDecoderHolding(decoder));
        }
    }
    CheckKeys(keys, DecodeKeyPause(decoder, keys), false);
    Require(!KeyDecoderHolding(decoder));
    return 0;
}
