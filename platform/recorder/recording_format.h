// The file a recording installer writes (see platform/recorder): what the
// screen showed from each vertical retrace on. A record is written only when
// the screen changed since the one before, so a record holds from its tick
// until the next record's. Ticks are frames of the 70 Hz retrace clock,
// counted from the installer's start; numbers are little-endian. Each record
// also counts the ticks up to it that went by while the installer waited for
// the disk, so that a player can tell the waits for the disk, which a faster
// disk would shorten, from what the user sees at its own pace (fades, typing,
// the waits for a key).
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace recording_format {

constexpr uint8_t kMagic[8] = {'Q', 'E', 'M', 'R', 'E', 'C', 0x1A, 0x02};
constexpr unsigned kTicksPerSecond = 70;

// 'S', tick (4 bytes), disk ticks (4 bytes), cursor flags, cursor column,
// cursor row (1-based), the 4000-byte text buffer, the 768-byte DAC (256
// entries of 6-bit red, green, blue).
constexpr uint8_t kScreenRecord = 'S';
constexpr uint8_t kCursorShown = 0x01;
constexpr uint8_t kCursorUnderline = 0x02;
constexpr size_t kTextBytes = 4000;
constexpr size_t kDacBytes = 768;
constexpr size_t kScreenRecordBytes = 1 + 4 + 4 + 3 + kTextBytes + kDacBytes;

// 'E', tick (4 bytes), disk ticks (4 bytes), how it ended: the last record
// of a whole recording.
constexpr uint8_t kEndRecord = 'E';
constexpr size_t kEndRecordBytes = 1 + 4 + 4 + 1;
constexpr uint8_t kEndedWell = 0;       // the installer ended with exit code 0
constexpr uint8_t kEndedFailed = 1;     // it ended with a failure report
constexpr uint8_t kEndedOutOfKeys = 2;  // it waited for a key the script lacks

}  // namespace recording_format
