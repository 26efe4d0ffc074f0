// Where an installer's bytes go: its program image (the installer's code
// and data, and the package block within them) and the payload behind it,
// packed or stored, for `qempack list`.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tools/qempack/installer_file.h"

namespace qempack {

struct ByteShares {
    uint64_t installer;  // the whole file
    uint64_t image;      // up to the payload offset
    uint64_t program;    // the image less the package block
    uint64_t block;
    uint64_t header;     // the settings and the background screen
    uint64_t table;      // the entries' rows
    uint64_t checksums;  // the CRC table
    std::vector<std::pair<std::string, uint64_t>> records;  // tag, with its header
    uint64_t recordsEnd;                                    // the list's end, 0 in format 1
    uint64_t payload;                                       // behind the image
};

ByteShares SharesOf(const Installer& installer);

// What the payload is in the installer: "packed", or "stored" (also when
// packing was asked for and did not make it smaller).
bool PayloadPacked(const Installer& installer);
// Packing asked for and not kept, as the block's record tells.
bool PackingNotKept(const Installer& installer);

// What packing that was not kept made: ", stored: zstd (level 19) made it
// N bytes, no fewer", and as the JSON member "not_kept"; empty when packing
// was kept or not asked for.
std::string NotKeptText(const Installer& installer);
std::string NotKeptJson(const Installer& installer);

// The `bytes` and `block` lines of `qempack list`, and its "bytes" member.
std::string SharesText(const Installer& installer);
std::string SharesJson(const Installer& installer);

}  // namespace qempack
