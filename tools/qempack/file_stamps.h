// The record of each entry's mode and modification time (layout in
// installer/stamp_format.h): made from the sources at build time, read back
// by list, check and extract.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "tools/qempack/package_block.h"
#include "tools/qempack/release_target.h"

namespace qempack {

// One entry's row. In the first two forms a directory has none of it (all
// zero); with modes kept, every entry that has a source has its row.
struct StampRow {
    bool executable = false;
    bool kept = false;         // the permission bits are recorded (kFormModes)
    uint16_t permissions = 0;  // rwx for owner, group and others
    int64_t seconds = 0;       // host: since 1970-01-01 00:00 UTC
    uint16_t dosTime = 0;
    uint16_t dosDate = 0;
};

struct Stamps {
    uint8_t form;  // stamp_format::kFormSeconds or kFormDosWords
    std::vector<StampRow> rows;
};

// What a source gives: whether any execute bit is set and its modification
// time, in the form the target takes (DOS words in the local time of the
// build, as TZ says).
StampRow RowOfSource(Target target, mode_t mode, int64_t seconds);

// The row an entry of package kind `kind` gets: a file its source's; a
// directory or a link its own where the target keeps them (host) and the
// walk saw it (`mode` not 0), else none.
StampRow RowOfEntry(Target target, uint8_t kind, mode_t mode, int64_t seconds);

BlockRecord StampsRecord(Target target, const std::vector<StampRow>& rows);

// The block's record: nothing when it holds none (an installer built before
// there was one); a problem when it is not one the installer would use.
struct DecodedStamps {
    std::optional<Stamps> stamps;
    std::string problem;
};
DecodedStamps DecodeStamps(const PackageBlock& block);

// DOS's time and date words for a time, in the local time of this machine:
// two-second steps, rounded down; before 1980 the first second of 1980,
// after 2107 its last stamp.
void DosStampOf(int64_t seconds, uint16_t& dosTime, uint16_t& dosDate);
// The time DOS's words stand for, taken as local time here, as a DOS
// machine's clock and a host folder under DOSBox take it.
int64_t SecondsOfDosStamp(uint16_t dosTime, uint16_t dosDate);

// For listings: the recorded bits ("rwx------"), or without them
// "rwxr-xr-x" or "rw-r--r--" as the file installs; and "YYYY-MM-DD HH:MM:SS" (the
// host's form in UTC, DOS's words as they are, which have no zone).
std::string ModeText(const StampRow& row);
// The octal the installer gives the entry before the umask ("750").
std::string ModeOctal(const StampRow& row);
std::string TimeText(uint8_t form, const StampRow& row);

}  // namespace qempack
