// The package block in memory: what qempack writes into an installer's
// constant data and reads back out of a built one (layout in
// installer/package_format.h).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "installer/package_format.h"
#include "tools/splash/splash.h"

namespace qempack {

using Screen = splash::Screen;

struct BlockEntry {
    std::string name;  // CP437
    int32_t offset;
    int32_t size;
    uint8_t kind;       // package_format::kKindFile or kKindDirectory
    uint32_t checksum;  // CRC-32 of the entry's payload bytes, 0 for a directory
};

struct PackageBlock {
    int32_t payloadOffset;
    uint8_t target;
    std::array<uint8_t, package_format::kReleaserCapacity> storedReleaser;
    std::string date;
    std::string time;
    std::string viewer;
    Screen screen;
    std::vector<BlockEntry> entries;
};

// The releaser name as the installer keeps it: ten codes, each raised by
// one, with code 1 behind the name's end.
std::array<uint8_t, package_format::kReleaserCapacity> StoredReleaser(std::string_view name);
// Back to the name the release panel shows: codes lowered, trailing 0s gone.
std::string RestoredReleaser(const std::array<uint8_t, package_format::kReleaserCapacity>& stored);

// Texts must already fit their fields and the table 65535 entries.
std::vector<uint8_t> EncodeBlock(const PackageBlock& block);

// Where the checksums lie in an encoded block of `entryCount` entries.
constexpr size_t ChecksumsAt(size_t entryCount) {
    return package_format::kHeaderBytes + entryCount * package_format::kEntryBytes;
}

// Decodes a block that starts at data[0]; `size` bytes are available. Gives
// the reason when the bytes are not a whole, well-formed block.
struct DecodedBlock {
    std::optional<PackageBlock> block;
    std::string problem;
};
DecodedBlock DecodeBlock(const uint8_t* data, size_t size);

}  // namespace qempack
