#include "installer/recorded_names.h"

#include "installer/extraction.h"
#include "installer/links.h"
#include "installer/log_window.h"
#include "installer/name_format.h"
#include "installer/package.h"
#include "installer/package_format.h"
#include "installer/places.h"
#include "platform/failure.h"
#include "platform/files.h"
#include "platform/shown_name.h"

namespace {

namespace nf = name_format;
namespace pf = package_format;

// Rows found before: the next entry's row lies right behind one, so that a
// walk through the table in order reads the record once. There are two,
// since a link goes back to its directory's row before it reads its own.
// Kept with the record's place, so that another block (a test's) is never
// read by them.
struct Cursor {
    uint16_t entry;  // 0: none
    uint32_t row;
};
Cursor gCursors[2];
uint32_t gCursorRecord;
// The row of every 256th entry, as walks pass it (0: not passed yet), so
// that a walk backwards through the table, as the directories' stamps take
// it, starts within 256 rows of its own rather than at the first.
constexpr uint32_t kMarkStep = 256;
uint32_t gMarkedRows[65536 / kMarkStep];

uint32_t NameRecord(uint32_t& bodyBytes) {
    return RecordAt(nf::kTag, bodyBytes);
}

uint32_t TableNameAt(uint16_t entry) {
    return pf::kHeaderBytes + static_cast<uint32_t>(entry - 1) * pf::kEntryBytes + pf::kEntryNameAt;
}

// A part of a recorded name, `length` bytes at `at`.
bool PlainPart(uint32_t at, uint16_t length) {
    if (length == 0 || length > nf::kMostPartBytes) return false;
    uint16_t dots = 0;
    for (uint16_t i = 0; i < length; ++i) {
        const uint8_t c = RecordByte(at + i);
        if (c < 0x20 || c == 0x7F || c == '/' || c == nf::kSeparator) return false;
        if (c == '.') ++dots;
    }
    return !(dots == length && length <= 2);
}

// A row's parts, separated by single '\' where `parts` allows it.
bool PlainRow(uint32_t at, uint16_t length, bool parts) {
    uint32_t start = at;
    const uint32_t end = at + length;
    for (uint32_t i = at; i <= end; ++i) {
        if (i < end && RecordByte(i) != nf::kSeparator) continue;
        if (i < end && !parts) return false;
        if (!PlainPart(start, static_cast<uint16_t>(i - start))) return false;
        start = i + 1;
    }
    return true;
}

// Copies one part, at most 255 bytes, into `name`.
void ReadPart(uint32_t at, uint16_t length, ShortString& name) {
    name.length = 0;
    for (uint16_t i = 0; i < length && i < nf::kMostPartBytes; ++i) {
        AppendChar(name, RecordByte(at + i));
    }
}

// The parts of the directory entry's path, one after the other: `next`
// is where the walk stands, and each call gives the part there.
bool NextPart(uint32_t& next, uint32_t end, ShortString& part) {
    if (next >= end) return false;
    uint32_t stop = next;
    while (stop < end && RecordByte(stop) != nf::kSeparator) ++stop;
    ReadPart(next, static_cast<uint16_t>(stop - next), part);
    next = stop + 1;
    return true;
}

uint32_t RecordedNameAt(uint16_t entry, uint16_t& length);

void AppendShownPath(ShortString& line, uint16_t entry) {
    uint16_t length;
    uint32_t next = RecordedNameAt(entry, length);
    const uint32_t end = next + length;
    ShortString part;
    bool first = true;
    while (NextPart(next, end, part)) {
        if (!first) AppendChar(line, '\\');
        first = false;
        AppendShownName(line, part);
    }
}

}  // namespace

bool NamesRecorded() {
    uint32_t bodyBytes;
    return NameRecord(bodyBytes) != 0;
}

bool RecordedNamesSound() {
    uint32_t bodyBytes;
    const uint32_t at = NameRecord(bodyBytes);
    if (at == 0) return true;
    if (bodyBytes < nf::kRowsAt || RecordByte(at + nf::kFormAt) != nf::kFormBytes) return false;
    const uint32_t end = at + bodyBytes;
    uint32_t row = at + nf::kRowsAt;
    const uint16_t count = EntryCount();
    for (uint32_t entry = 1; entry <= count; ++entry) {
        if (end - row < nf::kRowLengthBytes) return false;
        const uint16_t length = RecordU16(row);
        row += nf::kRowLengthBytes;
        if (end - row < length) return false;
        const bool directory = EntryKind(static_cast<uint16_t>(entry)) == kEntryKindDirectory;
        if (length > 0 && !PlainRow(row, length, directory)) return false;
        row += length;
    }
    return row == end;
}

namespace {

// The log line of the directory entry entered last, without its closing
// '\\' (empty for the destination itself): what a file's line starts with.
ShortString gShownDirectory;
// How far MakeRecordedLink has walked the table, and the last directory
// entry it passed (0 for none: the destination).
uint16_t gLinkWalked;
uint16_t gLinkDirectory;

uint32_t RecordedNameAt(uint16_t entry, uint16_t& length) {
    uint32_t bodyBytes;
    const uint32_t record = NameRecord(bodyBytes);
    if (record != gCursorRecord) {
        gCursorRecord = record;
        gCursors[0].entry = 0;
        gCursors[1].entry = 0;
        for (uint32_t& marked : gMarkedRows) marked = 0;
    }
    // The nearest row at or before the entry's; else a walk from the first.
    Cursor* cursor = nullptr;
    for (Cursor& each : gCursors) {
        if (each.entry != 0 && each.entry <= entry &&
            (cursor == nullptr || each.entry > cursor->entry)) {
            cursor = &each;
        }
    }
    const uint32_t mark = entry / kMarkStep;
    const bool nearerMark = mark > 0 && gMarkedRows[mark] != 0 &&
                            (cursor == nullptr || cursor->entry < mark * kMarkStep);
    if (cursor == nullptr || nearerMark) {
        cursor = gCursors[0].entry > gCursors[1].entry ? &gCursors[1] : &gCursors[0];
        cursor->entry = nearerMark ? static_cast<uint16_t>(mark * kMarkStep) : 1;
        cursor->row = nearerMark ? gMarkedRows[mark] : record + nf::kRowsAt;
    }
    while (cursor->entry < entry) {
        cursor->row += nf::kRowLengthBytes + RecordU16(cursor->row);
        ++cursor->entry;
        if (cursor->entry % kMarkStep == 0) gMarkedRows[cursor->entry / kMarkStep] = cursor->row;
    }
    length = RecordU16(cursor->row);
    if (length > 0) return cursor->row + nf::kRowLengthBytes;
    const uint32_t table = TableNameAt(entry);
    length = RecordByte(table);
    return table + 1;
}

void RecordedName(uint16_t entry, ShortString& name) {
    uint16_t length;
    const uint32_t at = RecordedNameAt(entry, length);
    ReadPart(at, length, name);
}

uint16_t RecordedDepth(uint16_t directoryEntry) {
    if (directoryEntry == 0) return 0;
    uint16_t length;
    const uint32_t at = RecordedNameAt(directoryEntry, length);
    uint16_t depth = 1;
    for (uint16_t i = 0; i < length; ++i) {
        if (RecordByte(at + i) == nf::kSeparator) ++depth;
    }
    return depth;
}

void EnterRecordedDirectory(uint16_t directoryEntry, bool real, Place destinationAt, Place enterAt,
                            Place makeAt) {
    EnterDestination(destinationAt);
    if (directoryEntry == 0) return;
    uint16_t length;
    uint32_t next = RecordedNameAt(directoryEntry, length);
    const uint32_t end = next + length;
    ShortString part;
    while (NextPart(next, end, part)) {
        // The walk has passed the last separator: this part is the
        // directory itself, made when it is not there.
        if (next > end && !real) {
            FindEntry(part, kAttributeDirectory);
            if (SearchResult() != 0) MakeDir(part, makeAt);
        }
        if (real) {
            EnterRealSubdirectory(part, enterAt);
        } else {
            EnterSubdirectory(part, enterAt);
        }
    }
}

void RecordedEntryLine(uint16_t entry, uint8_t kind, const ShortString& shownDirectory,
                       ShortString& line) {
    line.length = 0;
    if (kind == kEntryKindDirectory) {
        AppendShownPath(line, entry);
        AppendChar(line, '\\');
    } else if (kind == kEntryKindFile || kind == kEntryKindLink) {
        AssignText(line, shownDirectory);
        if (line.length > 0) AppendChar(line, '\\');
        ShortString name;
        RecordedName(entry, name);
        AppendShownName(line, name);
    }
}

}  // namespace

void StartRecordedNames() {
    gShownDirectory.length = 0;
    gLinkWalked = 0;
    gLinkDirectory = 0;
    const bool recorded = NamesRecorded();
    TakeNamesAsRecorded(recorded);
}

void EndRecordedNames() {
    TakeNamesAsRecorded(false);
}

bool TakeRecordedEntry(uint16_t entry, uint8_t kind, ShortString& name) {
    if (!NamesRecorded()) return false;
    ShortString line;
    RecordedEntryLine(entry, kind, gShownDirectory, line);
    AddLogLine(line);
    if (kind == kEntryKindDirectory) {
        EnterRecordedDirectory(entry, false, kAtExtractBackToDestination, kAtExtractEnterDir,
                               kAtExtractMakeDir);
        AssignText(gShownDirectory, line);
        DropLast(gShownDirectory);
        // The viewer is matched by the path the screen shows.
        AssignText(name, gShownDirectory);
    } else {
        RecordedName(entry, name);
    }
    return true;
}

bool MakeRecordedLink(uint16_t entry, const ShortString& target) {
    if (!NamesRecorded()) return false;
    // The link lies in the directory of the last directory entry before
    // it; links are made in table order, so the table is walked once.
    if (gLinkWalked > entry) {
        gLinkWalked = 0;
        gLinkDirectory = 0;
    }
    for (; gLinkWalked < entry; ++gLinkWalked) {
        if (gLinkWalked > 0 && EntryKind(gLinkWalked) == kEntryKindDirectory) {
            gLinkDirectory = gLinkWalked;
        }
    }
    const uint16_t directoryEntry = gLinkDirectory;
    if (!LinkTargetStaysBelow(target, RecordedDepth(directoryEntry))) {
        FailStop(kErrorInvalidData, kAtLinkTarget);
    }
    // Part by part, as deep as the release goes: no path of the link's
    // whole way is ever put together.
    EnterRecordedDirectory(directoryEntry, true, kAtLinkBackToDestination, kAtLinkMake,
                           kAtLinkMake);
    ShortString name;
    RecordedName(entry, name);
    MakeLink(name, target, kAtLinkMake);
    return true;
}

bool RecordedPath(uint16_t entry, ShortString& path) {
    if (!NamesRecorded()) return false;
    // A file lies in the directory of the last directory entry before it.
    uint16_t directoryEntry = 0;
    if (EntryKind(entry) != kEntryKindDirectory) {
        for (uint16_t at = entry; at > 1 && directoryEntry == 0;) {
            --at;
            if (EntryKind(at) == kEntryKindDirectory) directoryEntry = at;
        }
    }
    path.length = 0;
    uint16_t directoryLength = 0;
    const uint32_t directoryAt =
        directoryEntry == 0 ? 0 : RecordedNameAt(directoryEntry, directoryLength);
    uint16_t length;
    const uint32_t at = RecordedNameAt(entry, length);
    const uint32_t total = directoryLength + (directoryEntry == 0 ? 0u : 1u) + length;
    if (total > 255) return true;
    for (uint16_t i = 0; i < directoryLength; ++i) AppendChar(path, RecordByte(directoryAt + i));
    if (directoryEntry != 0) AppendChar(path, nf::kSeparator);
    for (uint16_t i = 0; i < length; ++i) AppendChar(path, RecordByte(at + i));
    return true;
}
