/*
 * Looks up a terminal's compiled terminfo entry and draws a few facts from it: whether one was
 * found, its colour count, whether it can address the cursor, and whether it claims direct colour.
 * ReadTerminfo walks the directories in order and TryFile loads each candidate into one static
 * buffer, which the next candidate overwrites. ParseTerminfo then decodes the buffer and hands
 * what follows the standard tables to ParseExtended. The first file that parses ends the search;
 * if none does, the facts keep their not-found defaults.
 */
#include "platform/host/terminfo.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

constexpr uint16_t kLegacyMagic = 0432;
constexpr uint16_t kExtendedMagic = 01036;  // numbers are 32 bits wide
constexpr int kColoursNumber = 13;          // colors, among the numbers
constexpr int kCursorAddressString = 10;    // cup, among the strings

// An entry is at most 32 KiB in the extended format.
uint8_t gEntry[32768];

// Little-endian and signed whatever the host: bytes FF FF give 65535 - 65536 = -1. Negative values
// mark an absent capability, so callers test the sign.
int Short(const uint8_t* at) {
    int value = at[0] | (at[1] << 8);
    return value >= 0x8000 ? value - 0x10000 : value;
}

int32_t Number(const uint8_t* at, int width) {
    if (width == 2) return Short(at);
    return static_cast<int32_t>(static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 8) |
                                (static_cast<uint32_t>(at[2]) << 16) |
                                (static_cast<uint32_t>(at[3]) << 24));
}

// The strict bound leaves room for the terminating zero, and comparing n + 1 bytes includes it, so
// "RGB" does not match a longer name that starts with it.
bool NameIs(const uint8_t* table, size_t tableLength, int offset, const char* name) {
    if (offset < 0) return false;
    size_t n = strlen(name);
    return static_cast<size_t>(offset) + n < tableLength &&
           memcmp(table + offset, name, n + 1) == 0;
}

// The extended section: capabilities named in its own string table. Only
// RGB and Tc matter here, as any type: a set boolean, a number, a string.
void ParseExtended(const uint8_t* at, size_t left, int width, TerminfoFacts& facts) {
    if (left < 10) return;
    int bools = Short(at), numbers = Short(at + 2), strings = Short(at + 4);
    int tableLength = Short(at + 8);
    if (bools < 0 || numbers < 0 || strings < 0 || tableLength < 0) return;
    size_t offset = 10;
    const uint8_t* boolValues = at + offset;
    offset += static_cast<size_t>(bools);
    // Numbers start on an even offset. The section itself starts on one too, so parity counted
    // from `at` agrees with parity in the file.
    offset += offset & 1;
    const uint8_t* numberValues = at + offset;
    offset += static_cast<size_t>(numbers) * width;
    const uint8_t* stringOffsets = at + offset;
    // String values, then every name, each an offset into the table.
    int names = bools + numbers + strings;
    // With 1 boolean, no numbers and 2 strings there are 3 names: the offsets start at 12 (10 + 1,
    // padded) and take (2 + 3) * 2 = 10 bytes, so the table starts at 22.
    offset += static_cast<size_t>(strings + names) * 2;
    if (offset + static_cast<size_t>(tableLength) > left) return;
    const uint8_t* table = at + offset;
    size_t length = static_cast<size_t>(tableLength);
    // Names start after the last string value.
    int namesStart = 0;
    // Name offsets count from the end of the string values, which has to be found first. Values
    // "ab" at 0 and "c" at 3 end at 3 and 5, so a name offset of 0 means byte 5 of the table.
    for (int s = 0; s < strings; ++s) {
        int value = Short(stringOffsets + 2 * s);
        if (value < 0) continue;
        const uint8_t* end = static_cast<const uint8_t*>(
            memchr(table + value, 0, length > static_cast<size_t>(value) ? length - value : 0));
        if (end != nullptr && end - table + 1 > namesStart)
            namesStart = static_cast<int>(end - table + 1);
    }
    const uint8_t* nameOffsets = stringOffsets + strings * 2;
    // Names run in the order booleans, numbers, strings, so `i` also picks the value: with 1
    // boolean and 1 number, name 2 belongs to string 0.
    for (int i = 0; i < names; ++i) {
        int name = Short(nameOffsets + 2 * i);
        if (name < 0) continue;
        name += namesStart;
        if (!NameIs(table, length, name, "RGB") && !NameIs(table, length, name, "Tc")) continue;
        if (i < bools) {
            if (boolValues[i] == 1) facts.directColour = true;
        } else if (i < bools + numbers) {
            if (Number(numberValues + (i - bools) * width, width) > 0) facts.directColour = true;
        } else if (Short(stringOffsets + 2 * (i - bools - numbers)) >= 0) {
            facts.directColour = true;
        }
    }
}

bool TryFile(const char* directory, const char* name, TerminfoFacts& facts) {
    if (directory == nullptr || directory[0] == '\0') return false;
    char path[1024];
    // By first letter, and by its code in hexadecimal as some systems keep it.
    for (int form = 0; form < 2; ++form) {
        // For "xterm" the two forms are x/xterm and 78/xterm.
        int n = form == 0 ? snprintf(path, sizeof path, "%s/%c/%s", directory, name[0], name)
                          : snprintf(path, sizeof path, "%s/%02x/%s", directory,
                                     static_cast<unsigned char>(name[0]), name);
        if (n < 0 || static_cast<size_t>(n) >= sizeof path) return false;
        int fd = open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        size_t length = 0;
        for (;;) {
            ssize_t got = read(fd, gEntry + length, sizeof gEntry - length);
            if (got <= 0) break;
            length += static_cast<size_t>(got);
            if (length == sizeof gEntry) break;
        }
        close(fd);
        // A file that opens but does not parse leaves the second form still to be tried.
        if (ParseTerminfo(gEntry, length, facts)) return true;
    }
    return false;
}

}  // namespace

// Resets the facts first, so a rejected entry leaves nothing from an earlier one.
bool ParseTerminfo(const uint8_t* bytes, size_t length, TerminfoFacts& facts) {
    facts = TerminfoFacts{false, -1, false, false};
    if (length < 12) return false;
    int magic = Short(bytes);
    int width = magic == kLegacyMagic ? 2 : magic == kExtendedMagic ? 4 : 0;
    if (width == 0) return false;
    int namesLength = Short(bytes + 2), bools = Short(bytes + 4), numbers = Short(bytes + 6);
    int strings = Short(bytes + 8), tableLength = Short(bytes + 10);
    if (namesLength < 0 || bools < 0 || numbers < 0 || strings < 0 || tableLength < 0) return false;
    size_t offset = 12 + static_cast<size_t>(namesLength) + static_cast<size_t>(bools);
    // A padding byte keeps the numbers on an even offset: 12 + 25 + 38 = 75 becomes 76.
    offset += offset & 1;
    size_t numbersAt = offset;
    offset += static_cast<size_t>(numbers) * width;
    size_t stringsAt = offset;
    offset += static_cast<size_t>(strings) * 2;
    // Every read of the standard tables below relies on this check of their total size.
    if (offset + static_cast<size_t>(tableLength) > length) return false;
    facts.found = true;
    // An entry may hold fewer numbers than the index needs; the count then stays -1.
    if (numbers > kColoursNumber)
        facts.colours = Number(bytes + numbersAt + kColoursNumber * width, width);
    if (facts.colours < 0) facts.colours = -1;
    if (strings > kCursorAddressString) {
        facts.cursorAddress = Short(bytes + stringsAt + kCursorAddressString * 2) >= 0;
    }
    offset += static_cast<size_t>(tableLength);
    offset += offset & 1;
    // The extended section is optional, and a malformed one does not undo the facts already read.
    if (offset < length) ParseExtended(bytes + offset, length - offset, width, facts);
    return true;
}

void ReadTerminfo(const char* name, TerminfoFacts& facts) {
    facts = TerminfoFacts{false, -1, false, false};
    // A name that could climb out of the directories is no terminal's.
    if (name == nullptr || name[0] == '\0' || strchr(name, '/') != nullptr || name[0] == '.')
        return;
    if (TryFile(getenv("TERMINFO"), name, facts)) return;
    if (const char* home = getenv("HOME")) {
        char own[1024];
        if (snprintf(own, sizeof own, "%s/.terminfo", home) < static_cast<int>(sizeof own) &&
            TryFile(own, name, facts)) {
            return;
        }
    }
    if (const char* dirs = getenv("TERMINFO_DIRS")) {
        char directory[1024];
        while (*dirs != '\0') {
            size_t n = strcspn(dirs, ":");
            // Empty and overlong list items are skipped, and the search goes on with the next.
            if (n > 0 && n < sizeof directory) {
                memcpy(directory, dirs, n);
                directory[n] = '\0';
                if (TryFile(directory, name, facts)) return;
            }
            dirs += n;
            if (*dirs == ':') ++dirs;
        }
    }
    const char* const kSystem[] = {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo"};
    for (const char* directory : kSystem) {
        if (TryFile(directory, name, facts)) return;
    }
}
