// `qempack check`: whether an installer's payload is whole and unchanged,
// entry by entry, against the checksums kept beside its file table, and
// whether the installer can use every name it holds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/qempack/installer_file.h"

namespace qempack {

enum class EntryState {
    kWhole,
    kDamaged,  // all bytes there, but not the ones packed
    kShort,    // the file ends inside the entry's data
    kMissing,  // the file ends before the entry's data begins
};

struct EntryCheck {
    size_t index;  // 0-based, into the table
    EntryState state;
    uint64_t present;   // bytes of the entry's data in the file
    uint32_t checksum;  // of the bytes present, when all are
};

struct CheckReport {
    std::vector<std::string> tableProblems;
    std::vector<EntryCheck> files;  // one per file entry, in table order
    // Bytes behind the last entry's data: copied by the installer but never
    // read, so they are no damage.
    uint64_t extraBytes;
    // Names the installer cannot use, though they are safe to extract
    // (installable_names.h).
    std::vector<std::string> nameProblems;
    // Why a packed payload does not decode as its install would decode it.
    std::string packingProblem;

    // The payload as packed, under a table that makes sense.
    bool Whole() const;
    // Whole, and every name one the installer can use.
    bool Installable() const;
};

// A packed payload is checked as decoded, and its stream must end where
// its record says.
CheckReport CheckInstaller(const ByteSource& source, const Installer& installer,
                           bool progress = false);

// One line per problem (and per entry with `everyEntry`), then a summary.
std::string DescribeCheck(const CheckReport& report, const Installer& installer,
                          const std::string& name, bool everyEntry);

}  // namespace qempack
