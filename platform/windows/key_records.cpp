#include "platform/windows/key_records.h"

#include "platform/terminal/cp437.h"

namespace {

// Virtual-key codes as Windows numbers them.
constexpr uint16_t kVkBack = 0x08;
constexpr uint16_t kVkTab = 0x09;
constexpr uint16_t kVkReturn = 0x0D;
constexpr uint16_t kVkEscape = 0x1B;

struct ExtendedKey {
    uint16_t virtualKey;
    uint8_t scan;
};

// The keys that the BIOS gives as character 0 and their PC scan code. Each
// is found by its virtual key, or by its scan code where a console leaves
// the virtual key out (Wine on a terminal does, for Home and End).
constexpr ExtendedKey kExtendedKeys[] = {
    {0x21, 0x49},                                                          // Page Up
    {0x22, 0x51},                                                          // Page Down
    {0x23, 0x4F},                                                          // End
    {0x24, 0x47},                                                          // Home
    {0x25, 0x4B},                                                          // Left
    {0x26, 0x48},                                                          // Up
    {0x27, 0x4D},                                                          // Right
    {0x28, 0x50},                                                          // Down
    {0x2D, 0x52},                                                          // Insert
    {0x2E, 0x53},                                                          // Delete
    {0x70, 0x3B}, {0x71, 0x3C}, {0x72, 0x3D}, {0x73, 0x3E}, {0x74, 0x3F},  // F1..F5
    {0x75, 0x40}, {0x76, 0x41}, {0x77, 0x42}, {0x78, 0x43}, {0x79, 0x44},  // F6..F10
    {0x7A, 0x85}, {0x7B, 0x86},                                            // F11, F12
};

uint16_t Word(uint8_t scan, uint8_t character) {
    return static_cast<uint16_t>(scan << 8 | character);
}

}  // namespace

uint16_t KeyWordOfRecord(const KeyRecord& record) {
    if (!record.down) return kNoKey;
    for (const ExtendedKey& key : kExtendedKeys) {
        if (record.virtualKey == key.virtualKey) return Word(key.scan, 0);
    }
    // The keys that have a control character of their own keep the BIOS's
    // scan code, whatever the console put in the record (Wine sends Esc
    // without its character).
    switch (record.virtualKey) {
        case kVkReturn:
            return Word(0x1C, 13);
        case kVkEscape:
            return Word(0x01, 27);
        case kVkBack:
            return Word(0x0E, 8);
        case kVkTab:
            return Word(0x0F, 9);
        default:
            break;
    }
    if (record.character != 0) {
        int c = Cp437FromChar(record.character);
        if (c <= 0) return kNoKey;
        return Word(static_cast<uint8_t>(record.scanCode), static_cast<uint8_t>(c));
    }
    if (record.virtualKey == 0) {
        for (const ExtendedKey& key : kExtendedKeys) {
            if (record.scanCode == key.scan) return Word(key.scan, 0);
        }
    }
    return kNoKey;
}
