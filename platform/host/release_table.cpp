/*
 * Decodes a package block held in memory and works out from its entries the names an install
 * makes. The readers compute each offset from the block itself and keep nothing between calls. The
 * only state is the walk's directory: StartWalk clears it, a directory entry passed to
 * InstalledName replaces it, and file entries are joined to it. A skipped or reordered entry
 * therefore misplaces the files after it.
 */
#include "platform/host/release_table.h"

#include <stddef.h>

#include "installer/package_format.h"
#include "platform/terminal/cp437.h"

namespace {

namespace pf = package_format;

// Little-endian, put together byte by byte, so `p` needs no alignment. Bytes are widened before
// the shift because a top byte of 80h or more would not fit a signed int.
uint32_t ReadU32(const uint8_t* p) {
    return p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// Entry 1 starts right behind the header. `entry` must not be 0, which would wrap to a huge
// offset.
uint32_t EntryAt(uint16_t entry) {
    return pf::kHeaderBytes + static_cast<uint32_t>(entry - 1) * pf::kEntryBytes;
}

}  // namespace

uint16_t TableEntryCount(const uint8_t* block) {
    return static_cast<uint16_t>(block[pf::kEntryCountAt] | (block[pf::kEntryCountAt + 1] << 8));
}

int32_t TablePayloadOffset(const uint8_t* block) {
    return static_cast<int32_t>(ReadU32(block + pf::kPayloadOffsetAt));
}

void ReadTableText(const uint8_t* block, uint16_t at, uint8_t capacity, ShortString& text) {
    uint8_t length = block[at];
    if (length > capacity) length = capacity;
    for (uint8_t i = 0; i < length; ++i) text.text[i] = block[at + 1 + i];
    text.length = length;
}

void ReadTableEntry(const uint8_t* block, uint16_t entry, TableEntry& out) {
    uint32_t at = EntryAt(entry);
    uint8_t length = block[at + pf::kEntryNameAt];
    if (length > pf::kNameCapacity) length = pf::kNameCapacity;
    for (uint8_t i = 0; i < length; ++i) out.name.text[i] = block[at + pf::kEntryNameAt + 1 + i];
    out.name.length = length;
    out.kind = block[at + pf::kEntryKindAt];
    out.size = static_cast<int32_t>(ReadU32(block + at + pf::kEntrySizeAt));
    // The checksums are an array of their own behind the last entry, so their start depends on the
    // count: with 10 entries, the third sum lies 10 entries and 2 sums past the header.
    uint32_t sums =
        pf::kHeaderBytes + static_cast<uint32_t>(TableEntryCount(block)) * pf::kEntryBytes;
    out.checksum = ReadU32(block + sums + static_cast<uint32_t>(entry - 1) * pf::kChecksumBytes);
}

void TableReleaser(const uint8_t* block, ShortString& releaser) {
    ReadTableText(block, pf::kReleaserAt, pf::kReleaserCapacity, releaser);
    // Padding is stored as 01h and becomes 00h only here, so the trim must come after this loop.
    for (uint8_t i = 0; i < releaser.length; ++i) --releaser.text[i];
    while (releaser.length > 0 && LastChar(releaser) == 0) DropLast(releaser);
}

void StartWalk(InstalledWalk& walk) {
    walk.directory.length = 0;
}

void LogLineOf(const InstalledWalk& walk, const TableEntry& entry, ShortString& line) {
    line.length = 0;
    if (entry.kind == pf::kKindDirectory) {
        AssignText(line, entry.name);
        AppendChar(line, '\\');
        return;
    }
    AssignText(line, walk.directory);
    if (line.length > 0) AppendChar(line, '\\');
    AppendText(line, entry.name);
}

void InstalledName(InstalledWalk& walk, const TableEntry& entry, ShortString& installed) {
    if (entry.kind == pf::kKindDirectory) {
        // Entered part by part from the destination; empty parts (doubled
        // or leading backslashes) lead nowhere.
        walk.directory.length = 0;
        // "\A\\B\" leaves "A\B": the leading and the doubled backslash are skipped, and the last
        // one is dropped after the loop.
        for (uint8_t i = 0; i < entry.name.length; ++i) {
            uint8_t c = entry.name.text[i];
            if (c == '\\' && (walk.directory.length == 0 || LastChar(walk.directory) == '\\')) {
                continue;
            }
            AppendChar(walk.directory, c);
        }
        if (walk.directory.length > 0 && LastChar(walk.directory) == '\\') {
            DropLast(walk.directory);
        }
        AssignText(installed, walk.directory);
        AppendChar(installed, '\\');
        return;
    }
    LogLineOf(walk, entry, installed);
    // Only a file is decoded from word form; a link keeps its name.
    if (entry.kind == pf::kKindFile && installed.length > 0 && LastChar(installed) == '_') {
        DropLast(installed);
        AppendChar(installed, 'C');
    }
}

bool HostFormOf(const ShortString& name, char* out, size_t cap) {
    if (Cp437ToUtf8(name.text, name.length, out, cap) == kNotConvertible) return false;
    for (char* c = out; *c != '\0'; ++c) {
        // Replacing single bytes is enough in UTF-8: no multi-byte character contains 5Ch.
        if (*c == '\\') *c = '/';
    }
    return true;
}
