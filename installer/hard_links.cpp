#include "installer/hard_links.h"

#include "installer/hard_link_format.h"
#include "installer/package.h"
#include "installer/places.h"
#include "installer/recorded_names.h"
#include "platform/failure.h"
#include "platform/files.h"

namespace {

namespace hf = hard_link_format;

// Where the record's parts lie, and how far the extraction has come
// through each: both lists are in entry order, as the table is walked.
uint32_t gFirstsAt;
uint16_t gFirstCount;
uint32_t gRowsAt;
uint32_t gRowCount;
uint16_t gNextFirst;
uint32_t gNextRow;

uint16_t FirstAt(uint32_t recordAt, uint16_t index) {
    return RecordU16(recordAt + hf::kFirstsAt + uint32_t{index} * hf::kFirstBytes);
}

// The record's body, or 0 when there is none (or none of this form).
uint32_t Body(uint32_t& bytes) {
    const uint32_t at = RecordAt(hf::kTag, bytes);
    return at;
}

}  // namespace

bool SecondNamesSound() {
    uint32_t bytes = 0;
    const uint32_t at = Body(bytes);
    if (at == 0) return true;
    if (bytes < hf::kFirstsAt || RecordByte(at + hf::kFormAt) != hf::kForm) return false;
    const uint16_t firsts = RecordU16(at + hf::kFirstCountAt);
    if (firsts > hf::kMostFirstNames || hf::RowsAt(firsts) > bytes ||
        (bytes - hf::RowsAt(firsts)) % hf::kRowBytes != 0) {
        return false;
    }
    const uint16_t count = EntryCount();
    uint16_t before = 0;
    for (uint16_t i = 0; i < firsts; ++i) {
        const uint16_t first = FirstAt(at, i);
        if (first <= before || first > count || EntryKind(first) != kEntryKindFile) return false;
        before = first;
    }
    // Each second name: a file of no bytes of its own behind its first
    // name, and none of the first names (walked alongside).
    uint16_t next = 0;
    before = 0;
    for (uint32_t row = at + hf::RowsAt(firsts); row < at + bytes; row += hf::kRowBytes) {
        const uint16_t second = RecordU16(row + hf::kRowSecondAt);
        const uint16_t index = RecordU16(row + hf::kRowFirstAt);
        if (second <= before || second > count || EntryKind(second) != kEntryKindFile ||
            EntrySize(second) != 0 || index >= firsts || FirstAt(at, index) >= second) {
            return false;
        }
        while (next < firsts && FirstAt(at, next) < second) ++next;
        if (next < firsts && FirstAt(at, next) == second) return false;
        before = second;
    }
    return true;
}

void StartSecondNames() {
    uint32_t bytes = 0;
    const uint32_t at = Body(bytes);
    gNextFirst = 0;
    gNextRow = 0;
    gFirstCount = 0;
    gRowCount = 0;
    if (at == 0) return;
    gFirstsAt = at;
    gFirstCount = RecordU16(at + hf::kFirstCountAt);
    gRowsAt = at + hf::RowsAt(gFirstCount);
    gRowCount = (bytes - hf::RowsAt(gFirstCount)) / hf::kRowBytes;
}

void KeepIfFirstName(uint16_t entry) {
    if (gNextFirst < gFirstCount && FirstAt(gFirstsAt, gNextFirst) == entry) {
        KeepFirstName(gNextFirst);
        ++gNextFirst;
    }
}

bool MadeAsSecondName(uint16_t entry, const ShortString& name) {
    if (gNextRow >= gRowCount) return false;
    const uint32_t row = gRowsAt + gNextRow * hf::kRowBytes;
    if (RecordU16(row + hf::kRowSecondAt) != entry) return false;
    ++gNextRow;
    const uint16_t index = RecordU16(row + hf::kRowFirstAt);
    const uint16_t first = FirstAt(gFirstsAt, index);
    // The first name's path below the destination: its directory entry is
    // the last one before it. A release that records its names found it by
    // them, and finds it again so.
    ShortString path;
    if (RecordedPath(first, path)) {
        if (path.length == 0) FailStop(kErrorInvalidData, kAtMakeSecondName);
    } else {
        path.length = 0;
        for (uint16_t at = first; at > 1;) {
            --at;
            if (EntryKind(at) == kEntryKindDirectory) {
                EntryName(at, path);
                AppendChar(path, '\\');
                break;
            }
        }
        ShortString leaf;
        EntryName(first, leaf);
        AppendText(path, leaf);
    }
    MakeSecondName(path, index, name, kAtMakeSecondName);
    return true;
}
