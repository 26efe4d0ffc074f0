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
    // 64-bit: past what the table's fields hold, the block keeps them in its
    // SIZE record (installer/size_format.h), which EncodeBlock writes and
    // DecodeBlock reads.
    int64_t offset;
    int64_t size;
    uint8_t kind;       // package_format::kKindFile or kKindDirectory
    uint32_t checksum;  // CRC-32 of the entry's payload bytes, 0 for a directory
};

// One record of the list behind the CRC table, kept as bytes: each kind of
// record has its own reader and writer beside what it describes.
struct BlockRecord {
    std::array<char, 4> tag;
    std::vector<uint8_t> body;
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
    // Format 1 blocks, built before the record list, have none; records of
    // a tag this qempack does not know are kept as they are. A SIZE record
    // here is passed over by EncodeBlock, which writes its own from the
    // entries.
    std::vector<BlockRecord> records;

    const BlockRecord* Record(std::string_view tag) const;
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

// The bytes a format 2 block takes, from its records' headers, or nothing
// when they do not make a list (cut short, too many records). `read` gives
// `size` bytes at a place counted from the block's start, false when
// there are not so many.
template <typename Read>
std::optional<size_t> RecordsEnd(size_t entryCount, Read read) {
    size_t at = package_format::RecordsAt(static_cast<uint32_t>(entryCount));
    for (uint16_t seen = 0; seen < package_format::kMostRecords; ++seen) {
        uint8_t header[package_format::kRecordHeaderBytes];
        if (!read(at, header, sizeof header)) return std::nullopt;
        const uint32_t length = static_cast<uint32_t>(header[4]) | (uint32_t{header[5]} << 8) |
                                (uint32_t{header[6]} << 16) | (uint32_t{header[7]} << 24);
        at += sizeof header;
        if (header[0] == 0 && header[1] == 0 && header[2] == 0 && header[3] == 0) {
            return length == 0 ? std::optional<size_t>(at) : std::nullopt;
        }
        at += length;
    }
    return std::nullopt;
}

// Decodes a block that starts at data[0]; `size` bytes are available. Gives
// the reason when the bytes are not a whole, well-formed block.
struct DecodedBlock {
    std::optional<PackageBlock> block;
    std::string problem;
};
DecodedBlock DecodeBlock(const uint8_t* data, size_t size);

}  // namespace qempack
