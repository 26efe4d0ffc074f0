#include "installer/entry_sizes.h"

#include "installer/package.h"
#include "installer/size_format.h"

namespace {

namespace sf = size_format;

// The rows of a record that fits the table, or 0 when there is none.
uint32_t RowsOfSizes() {
    uint32_t bytes = 0;
    const uint32_t at = RecordAt(sf::kTag, bytes);
    if (at == 0 || bytes != sf::BodyBytes(EntryCount()) ||
        RecordByte(at + sf::kFormAt) != sf::kForm) {
        return 0;
    }
    return at + sf::kRowsAt;
}

uint32_t RowAt(uint32_t rows, uint16_t entry) {
    return rows + static_cast<uint32_t>(entry - 1) * sf::kRowBytes;
}

// A number of a row; -1 for one no file can have (past kMostFileOffset).
FileOffset RowNumber(uint32_t at) {
    FileOffset number;
    return JoinHalves(RecordU32(at), RecordU32(at + 4), number) ? number : -1;
}

}  // namespace

FileOffset EntryOffset(uint16_t entry) {
    const uint32_t rows = RowsOfSizes();
    if (rows == 0) return TableOffset(entry);
    return RowNumber(RowAt(rows, entry) + sf::kRowOffsetAt);
}

FileOffset EntrySize(uint16_t entry) {
    const uint32_t rows = RowsOfSizes();
    if (rows == 0) return TableSize(entry);
    return RowNumber(RowAt(rows, entry) + sf::kRowSizeAt);
}

bool EntrySizesSound() {
    uint32_t bytes = 0;
    if (RecordAt(sf::kTag, bytes) == 0) return true;
    const uint32_t rows = RowsOfSizes();
    if (rows == 0) return false;
    const uint16_t count = EntryCount();
    for (uint32_t i = 1; i <= count; ++i) {
        const uint16_t entry = static_cast<uint16_t>(i);
        const uint32_t row = RowAt(rows, entry);
        if (EntryKind(entry) == kEntryKindDirectory) continue;
        const FileOffset offset = RowNumber(row + sf::kRowOffsetAt);
        const FileOffset size = RowNumber(row + sf::kRowSizeAt);
        if (offset < 0 || size < 0 ||
            static_cast<uint32_t>(TableOffset(entry)) !=
                sf::FieldFor(static_cast<uint64_t>(offset)) ||
            static_cast<uint32_t>(TableSize(entry)) != sf::FieldFor(static_cast<uint64_t>(size))) {
            return false;
        }
    }
    return true;
}
