#include "installer/file_stamps.h"

#include "installer/package.h"
#include "installer/stamp_format.h"

namespace sf = stamp_format;

FileStamp EntryStamp(uint16_t entry) {
    FileStamp stamp{kStampNone, false, 0, 0, 0};
    uint32_t bodyBytes = 0;
    const uint32_t at = RecordAt(sf::kTag, bodyBytes);
    if (at == 0 || bodyBytes < sf::kRowsAt) return stamp;
    const uint8_t form = RecordByte(at + sf::kFormAt);
    const uint32_t rowBytes = sf::RowBytes(form);
    // A record that does not hold a row for every entry of the table was not
    // written for it: nothing of it is trusted.
    if (rowBytes == 0 || bodyBytes != sf::BodyBytes(form, EntryCount())) return stamp;
    const uint32_t row = at + sf::kRowsAt + static_cast<uint32_t>(entry - 1) * rowBytes;
    if (form == sf::kFormModes) {
        const uint16_t mode = RecordU16(row + sf::kModeAt);
        if ((mode & sf::kModeKept) == 0) return stamp;
        stamp.form = kStampSeconds;
        stamp.permissions = static_cast<uint16_t>(kPermissionsKept | (mode & sf::kModeBits));
        stamp.executable = (mode & 0111) != 0;
        stamp.low = RecordU32(row + sf::kModeTimeAt);
        stamp.high = RecordU32(row + sf::kModeTimeAt + 4);
        return stamp;
    }
    stamp.form = form == sf::kFormSeconds ? kStampSeconds : kStampDosWords;
    stamp.executable = (RecordByte(row + sf::kFlagsAt) & sf::kFlagExecutable) != 0;
    stamp.low = RecordU32(row + sf::kTimeAt);
    if (form == sf::kFormSeconds) stamp.high = RecordU32(row + sf::kTimeAt + 4);
    return stamp;
}

bool DirectoriesStamped() {
    uint32_t bodyBytes = 0;
    const uint32_t at = RecordAt(sf::kTag, bodyBytes);
    return at != 0 && bodyBytes >= sf::kRowsAt && RecordByte(at + sf::kFormAt) == sf::kFormModes;
}
