#include "platform/host/release_table.h"

#include <stddef.h>

#include "installer/name_format.h"
#include "installer/package_format.h"
#include "platform/shown_name.h"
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

namespace nf = name_format;

// Where the block's record of names begins (its body), 0 when it has none.
// The block was checked whole before anything of it is named.
uint32_t NameRecordAt(const uint8_t* block) {
    uint32_t at = pf::RecordsAt(static_cast<uint32_t>(TableEntryCount(block)));
    for (uint16_t seen = 0; seen < pf::kMostRecords; ++seen) {
        const uint32_t body = pf::LittleU32(block + at + pf::kRecordBodyLengthAt);
        bool match = true;
        bool end = true;
        for (uint8_t i = 0; i < 4; ++i) {
            if (block[at + i] != static_cast<uint8_t>(nf::kTag[i])) match = false;
            if (block[at + i] != 0) end = false;
        }
        at += pf::kRecordHeaderBytes;
        if (match) return at;
        if (end) break;
        at += body;
    }
    return 0;
}

// The row of the entry asked last: asked in table order, each is found
// from the one before.
struct RowCursor {
    const uint8_t* block;
    uint16_t entry;  // 0: none
    uint32_t row;
};
RowCursor gRow;

uint16_t RowLength(const uint8_t* block, uint32_t row) {
    return static_cast<uint16_t>(block[row] | (block[row + 1] << 8));
}

// The entry's recorded name and its length; false when the block records
// no names.
bool RecordedTableName(const uint8_t* block, uint16_t entry, const uint8_t*& name,
                       uint16_t& length) {
    if (gRow.block != block || gRow.entry == 0 || gRow.entry > entry) {
        const uint32_t at = NameRecordAt(block);
        if (at == 0) return false;
        gRow = {block, 1, at + nf::kRowsAt};
    }
    while (gRow.entry < entry) {
        gRow.row += nf::kRowLengthBytes + RowLength(block, gRow.row);
        ++gRow.entry;
    }
    length = RowLength(block, gRow.row);
    if (length > 0) {
        name = block + gRow.row + nf::kRowLengthBytes;
        return true;
    }
    // The table's name is the entry's, byte for byte.
    const uint32_t table = EntryAt(entry) + pf::kEntryNameAt;
    name = block + table + 1;
    length = block[table];
    return true;
}

// One name of up to 255 bytes, as the screen shows it, behind `line`.
void AppendShownPart(ShortString& line, const uint8_t* part, uint16_t length) {
    ShortString name;
    name.length = 0;
    for (uint16_t i = 0; i < length && i < nf::kMostPartBytes; ++i) AppendChar(name, part[i]);
    AppendShownName(line, name);
}

// The log line the extraction shows for an entry whose recorded name is
// `name`: a directory's parts joined by '\' and a closing '\', a file's
// name behind the directory's line.
void RecordedLogLine(const InstalledWalk& walk, const TableEntry& entry, const uint8_t* name,
                     uint16_t length, ShortString& line) {
    line.length = 0;
    if (entry.kind == pf::kKindDirectory) {
        uint16_t start = 0;
        for (uint16_t i = 0; i <= length; ++i) {
            if (i < length && name[i] != nf::kSeparator) continue;
            if (start > 0) AppendChar(line, '\\');
            AppendShownPart(line, name + start, static_cast<uint16_t>(i - start));
            start = static_cast<uint16_t>(i + 1);
        }
        AppendChar(line, '\\');
    } else if (entry.kind == pf::kKindFile || entry.kind == pf::kKindLink) {
        AssignText(line, walk.shownDirectory);
        if (line.length > 0) AppendChar(line, '\\');
        AppendShownPart(line, name, length);
    }
}

bool AppendBytes(const uint8_t* bytes, uint16_t length, char* out, size_t& used, size_t cap) {
    if (cap - used <= length) return false;
    for (uint16_t i = 0; i < length; ++i) {
        out[used++] = bytes[i] == nf::kSeparator ? '/' : static_cast<char>(bytes[i]);
    }
    return true;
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
    uint32_t sums =
        pf::kHeaderBytes + static_cast<uint32_t>(TableEntryCount(block)) * pf::kEntryBytes;
    out.checksum = ReadU32(block + sums + static_cast<uint32_t>(entry - 1) * pf::kChecksumBytes);
    out.number = entry;
}

void TableReleaser(const uint8_t* block, ShortString& releaser) {
    ReadTableText(block, pf::kReleaserAt, pf::kReleaserCapacity, releaser);
    // Padding is stored as 01h and becomes 00h only here, so the trim must come after this loop.
    for (uint8_t i = 0; i < releaser.length; ++i) --releaser.text[i];
    while (releaser.length > 0 && LastChar(releaser) == 0) DropLast(releaser);
}

void StartWalk(InstalledWalk& walk, const uint8_t* block) {
    walk.block = block;
    walk.directory.length = 0;
    walk.directoryName = nullptr;
    walk.directoryNameLength = 0;
    walk.shownDirectory.length = 0;
}

void LogLineOf(const InstalledWalk& walk, const TableEntry& entry, ShortString& line) {
    line.length = 0;
    const uint8_t* name;
    uint16_t length;
    if (RecordedTableName(walk.block, entry.number, name, length)) {
        RecordedLogLine(walk, entry, name, length, line);
        return;
    }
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
    const uint8_t* name;
    uint16_t length;
    if (entry.kind == pf::kKindDirectory &&
        RecordedTableName(walk.block, entry.number, name, length)) {
        ShortString line;
        RecordedLogLine(walk, entry, name, length, line);
        DropLast(line);
        AssignText(walk.shownDirectory, line);
        walk.directoryName = name;
        walk.directoryNameLength = length;
    }
    if (entry.kind == pf::kKindDirectory) {
        // Entered part by part from the destination; empty parts (doubled
        // or leading backslashes) lead nowhere.
        walk.directory.length = 0;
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

bool InstalledHostPath(const InstalledWalk& walk, const TableEntry& entry,
                       const ShortString& installed, char* out, size_t cap) {
    const uint8_t* name;
    uint16_t length;
    if (!RecordedTableName(walk.block, entry.number, name, length)) {
        return HostFormOf(installed, out, cap);
    }
    if (cap == 0) return false;
    size_t used = 0;
    if (!AppendBytes(walk.directoryName, walk.directoryNameLength, out, used, cap)) return false;
    if (entry.kind != pf::kKindDirectory) {
        if (used > 0 && !AppendBytes(reinterpret_cast<const uint8_t*>("/"), 1, out, used, cap)) {
            return false;
        }
        if (!AppendBytes(name, length, out, used, cap)) return false;
        // The table's name says which file is stored in word form.
        if (entry.kind == pf::kKindFile && entry.name.length > 0 && LastChar(entry.name) == '_') {
            out[used - 1] = 'C';
        }
    } else if (!AppendBytes(reinterpret_cast<const uint8_t*>("/"), 1, out, used, cap)) {
        return false;
    }
    out[used] = '\0';
    return true;
}

bool HostFormOf(const ShortString& name, char* out, size_t cap) {
    if (Cp437ToUtf8(name.text, name.length, out, cap) == kNotConvertible) return false;
    for (char* c = out; *c != '\0'; ++c) {
        // Replacing single bytes is enough in UTF-8: no multi-byte character contains 5Ch.
        if (*c == '\\') *c = '/';
    }
    return true;
}
