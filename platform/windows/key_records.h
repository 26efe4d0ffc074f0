// Console key records as the BIOS keyboard would give the keys: the
// installer reads words of scan code and character, an extended key being
// character 0 and its PC scan code.
#pragma once

#include <stdint.h>

// The fields of a KEY_EVENT_RECORD that matter here.
struct KeyRecord {
    bool down;
    uint16_t virtualKey;
    uint16_t scanCode;
    uint16_t character;  // a UTF-16 unit, 0 for none
    uint32_t controlKeys;
};

// The keyboard word (scan code << 8 | character), or kNoKey for a record
// that is no key to the installer: a release, a lone modifier, a character
// without a CP437 form.
constexpr uint16_t kNoKey = 0;
uint16_t KeyWordOfRecord(const KeyRecord& record);
