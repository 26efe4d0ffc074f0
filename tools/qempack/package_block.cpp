#include "tools/qempack/package_block.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "installer/size_format.h"

namespace qempack {
namespace {

namespace pf = package_format;

// The buffer must already reach past `at`; none of the Put helpers grows it. 0x0102 is stored as
// 02 01.
void PutU16(std::vector<uint8_t>& out, size_t at, uint16_t value) {
    out[at] = static_cast<uint8_t>(value);
    out[at + 1] = static_cast<uint8_t>(value >> 8);
}

void PutU32(std::vector<uint8_t>& out, size_t at, uint32_t value) {
    for (size_t i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Writes a length byte and then the text, with no check against the field's capacity: a longer
// text would run into the next field, and a size above 255 would not fit the length byte.
void PutShortString(std::vector<uint8_t>& out, size_t at, std::string_view text) {
    out[at] = static_cast<uint8_t>(text.size());
    std::memcpy(out.data() + at + 1, text.data(), text.size());
}

uint16_t GetU16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// Each byte is widened before its shift, since a plain int could overflow when the top byte moves
// up by 24 bits. The bytes 00 01 00 00 give 256.
uint32_t GetU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// The length byte comes from the data, so it is held against the field's capacity before any
// character is read. The caller must have made sure that the whole field lies inside the data.
std::optional<std::string> GetShortString(const uint8_t* p, size_t capacity) {
    if (p[0] > capacity) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(p + 1), p[0]);
}

namespace sf = size_format;

bool IsSizeRecord(const BlockRecord& record) {
    return std::string_view(record.tag.data(), record.tag.size()) == sf::kTag;
}

// The SIZE record for entries whose numbers pass what the table's fields
// hold; none when every number fits, so that every other block stays as it
// always was.
std::optional<BlockRecord> SizesRecord(const std::vector<BlockEntry>& entries) {
    bool needed = false;
    for (const BlockEntry& entry : entries) {
        if (entry.offset > INT32_MAX || entry.size > INT32_MAX) needed = true;
    }
    if (!needed) return std::nullopt;
    BlockRecord record{{'S', 'I', 'Z', 'E'}, {}};
    record.body.push_back(sf::kForm);
    const auto put64 = [&](uint64_t value) {
        for (int i = 0; i < 8; ++i) record.body.push_back(static_cast<uint8_t>(value >> (8 * i)));
    };
    for (const BlockEntry& entry : entries) {
        const bool directory = entry.kind == pf::kKindDirectory;
        put64(directory ? 0 : static_cast<uint64_t>(entry.offset));
        put64(directory ? 0 : static_cast<uint64_t>(entry.size));
    }
    return record;
}

uint64_t GetU64(const uint8_t* p) {
    return GetU32(p) | (static_cast<uint64_t>(GetU32(p + 4)) << 32);
}

}  // namespace

// "AB" becomes 'B', 'C' and eight codes of 1. Characters past the tenth are dropped, and code 255
// wraps to 0, which RestoredReleaser turns back into 255.
std::array<uint8_t, pf::kReleaserCapacity> StoredReleaser(std::string_view name) {
    std::array<uint8_t, pf::kReleaserCapacity> stored;
    stored.fill(1);
    for (size_t i = 0; i < name.size() && i < stored.size(); ++i) {
        stored[i] = static_cast<uint8_t>(static_cast<uint8_t>(name[i]) + 1);
    }
    return stored;
}

std::string RestoredReleaser(const std::array<uint8_t, pf::kReleaserCapacity>& stored) {
    std::string name;
    // Padding of 1 becomes 0 here, which is what the next step strips from the end. Zeros in the
    // middle of a name stay.
    for (uint8_t code : stored) name += static_cast<char>(static_cast<uint8_t>(code - 1));
    while (!name.empty() && name.back() == '\0') name.pop_back();
    return name;
}

// Gives the first record with the tag, or null. The tag must be exactly four characters to match,
// and the pointer lasts only as long as `records` is left unchanged.
const BlockRecord* PackageBlock::Record(std::string_view tag) const {
    for (const BlockRecord& record : records) {
        if (std::string_view(record.tag.data(), record.tag.size()) == tag) return &record;
    }
    return nullptr;
}

std::vector<uint8_t> EncodeBlock(const PackageBlock& block) {
    const size_t count = block.entries.size();
    std::vector<BlockRecord> records;
    for (const BlockRecord& record : block.records) {
        if (!IsSizeRecord(record)) records.push_back(record);
    }
    if (std::optional<BlockRecord> sizes = SizesRecord(block.entries)) {
        records.push_back(std::move(*sizes));
    }
    size_t recordBytes = pf::kRecordHeaderBytes;
    for (const BlockRecord& record : records) {
        recordBytes += pf::kRecordHeaderBytes + record.body.size();
    }
    std::vector<uint8_t> out(pf::BlockBytes(static_cast<uint32_t>(count)) + recordBytes, 0);
    std::copy(std::begin(pf::kMagic), std::end(pf::kMagic), out.begin() + pf::kMagicAt);
    PutU32(out, pf::kPayloadOffsetAt, static_cast<uint32_t>(block.payloadOffset));
    PutU16(out, pf::kEntryCountAt, static_cast<uint16_t>(count));
    out[pf::kTargetAt] = block.target;
    out[pf::kReleaserAt] = pf::kReleaserCapacity;
    std::copy(block.storedReleaser.begin(), block.storedReleaser.end(),
              out.begin() + pf::kReleaserAt + 1);
    PutShortString(out, pf::kDateAt, block.date);
    PutShortString(out, pf::kTimeAt, block.time);
    PutShortString(out, pf::kViewerAt, block.viewer);
    std::copy(block.screen.begin(), block.screen.end(), out.begin() + pf::kScreenAt);
    for (size_t i = 0; i < count; ++i) {
        const BlockEntry& entry = block.entries[i];
        const size_t at = pf::kHeaderBytes + i * pf::kEntryBytes;
        PutShortString(out, at + pf::kEntryNameAt, entry.name);
        PutU32(out, at + pf::kEntryOffsetAt, sf::FieldFor(static_cast<uint64_t>(entry.offset)));
        PutU32(out, at + pf::kEntrySizeAt, sf::FieldFor(static_cast<uint64_t>(entry.size)));
        out[at + pf::kEntryKindAt] = entry.kind;
        PutU32(out, ChecksumsAt(count) + i * pf::kChecksumBytes, entry.checksum);
    }
    size_t at = pf::RecordsAt(static_cast<uint32_t>(count));
    for (const BlockRecord& record : records) {
        std::copy(record.tag.begin(), record.tag.end(), out.begin() + static_cast<ptrdiff_t>(at));
        PutU32(out, at + pf::kRecordBodyLengthAt, static_cast<uint32_t>(record.body.size()));
        std::copy(record.body.begin(), record.body.end(),
                  out.begin() + static_cast<ptrdiff_t>(at + pf::kRecordHeaderBytes));
        at += pf::kRecordHeaderBytes + record.body.size();
    }
    // The list's end, four zero bytes and length 0, is already there.
    return out;
}

DecodedBlock DecodeBlock(const uint8_t* data, size_t size) {
    DecodedBlock result;
    if (size < pf::kHeaderBytes) {
        result.problem = "the package block is cut short";
        return result;
    }
    if (!std::equal(pf::kMagic, pf::kMagic + pf::kMagicPrefixBytes, data + pf::kMagicAt)) {
        result.problem = "no package block here";
        return result;
    }
    const uint8_t format = data[pf::kFormatAt];
    if (format != pf::kFormatTableOnly && format != pf::kFormatRecords) {
        result.problem = fmt::format(
            "the package block is of format {}, which this qempack does not know", format);
        return result;
    }
    const uint16_t count = GetU16(data + pf::kEntryCountAt);
    if (size < pf::BlockBytes(count)) {
        result.problem = fmt::format("the package block of {} entries is cut short", count);
        return result;
    }
    PackageBlock block;
    block.payloadOffset = static_cast<int32_t>(GetU32(data + pf::kPayloadOffsetAt));
    block.target = data[pf::kTargetAt];
    if (data[pf::kReleaserAt] != pf::kReleaserCapacity) {
        result.problem = "the stored releaser name is not 10 characters long";
        return result;
    }
    std::copy(data + pf::kReleaserAt + 1, data + pf::kReleaserAt + 1 + pf::kReleaserCapacity,
              block.storedReleaser.begin());
    const auto date = GetShortString(data + pf::kDateAt, pf::kDateTimeCapacity);
    const auto time = GetShortString(data + pf::kTimeAt, pf::kDateTimeCapacity);
    const auto viewer = GetShortString(data + pf::kViewerAt, pf::kViewerCapacity);
    if (!date || !time || !viewer) {
        result.problem = "a text of the package block is longer than its field";
        return result;
    }
    block.date = *date;
    block.time = *time;
    block.viewer = *viewer;
    std::copy(data + pf::kScreenAt, data + pf::kScreenAt + splash::kScreenBytes,
              block.screen.begin());
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* at = data + pf::kHeaderBytes + i * pf::kEntryBytes;
        const auto name = GetShortString(at + pf::kEntryNameAt, pf::kNameCapacity);
        if (!name) {
            result.problem = fmt::format("entry {}: its name is longer than its field", i + 1);
            return result;
        }
        block.entries.push_back(
            BlockEntry{*name, static_cast<int32_t>(GetU32(at + pf::kEntryOffsetAt)),
                       static_cast<int32_t>(GetU32(at + pf::kEntrySizeAt)), at[pf::kEntryKindAt],
                       GetU32(data + ChecksumsAt(count) + i * pf::kChecksumBytes)});
    }
    if (format == pf::kFormatRecords) {
        const auto read = [&](size_t at, uint8_t* into, size_t bytes) {
            if (at > size || bytes > size - at) return false;
            std::memcpy(into, data + at, bytes);
            return true;
        };
        const std::optional<size_t> end = RecordsEnd(count, read);
        if (!end) {
            result.problem = "the package block's record list is cut short or has no end";
            return result;
        }
        size_t at = pf::RecordsAt(count);
        while (at + pf::kRecordHeaderBytes < *end) {
            BlockRecord record;
            std::copy(data + at, data + at + 4, record.tag.begin());
            const uint32_t length = GetU32(data + at + pf::kRecordBodyLengthAt);
            const uint8_t* body = data + at + pf::kRecordHeaderBytes;
            record.body.assign(body, body + length);
            block.records.push_back(std::move(record));
            at += pf::kRecordHeaderBytes + length;
        }
    }
    // 64-bit numbers stand for the table's where the record holds them;
    // one that does not fit the table is a problem of the block.
    if (const BlockRecord* sizes = block.Record(sf::kTag)) {
        if (sizes->body.size() != sf::BodyBytes(count) || sizes->body[sf::kFormAt] != sf::kForm) {
            result.problem = "the package block's record of 64-bit sizes does not fit its table";
            return result;
        }
        for (size_t i = 0; i < count; ++i) {
            BlockEntry& entry = block.entries[i];
            if (entry.kind == pf::kKindDirectory) continue;
            const uint8_t* row = sizes->body.data() + sf::kRowsAt + i * sf::kRowBytes;
            const uint64_t offset = GetU64(row + sf::kRowOffsetAt);
            const uint64_t bytes = GetU64(row + sf::kRowSizeAt);
            if (offset > INT64_MAX || bytes > INT64_MAX ||
                static_cast<uint32_t>(entry.offset) != sf::FieldFor(offset) ||
                static_cast<uint32_t>(entry.size) != sf::FieldFor(bytes)) {
                result.problem = fmt::format(
                    "entry {}: the package block's 64-bit sizes do not agree with its table",
                    i + 1);
                return result;
            }
            entry.offset = static_cast<int64_t>(offset);
            entry.size = static_cast<int64_t>(bytes);
        }
    }
    result.block = std::move(block);
    return result;
}

}  // namespace qempack
