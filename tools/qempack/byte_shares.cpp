#include "tools/qempack/byte_shares.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "installer/package_format.h"
#include "tools/qempack/compression.h"
#include "tools/qempack/listing.h"

namespace qempack {
namespace {

namespace pf = package_format;

// A part as long as what holds it and no longer: a block that claims to
// lie past the payload offset is told as it is, not as a negative program.
uint64_t Less(uint64_t from, uint64_t taken) {
    return from > taken ? from - taken : 0;
}

std::string RecordsText(const ByteShares& shares) {
    std::string out;
    for (const auto& [tag, bytes] : shares.records) {
        out += fmt::format("{}{} {}", out.empty() ? "" : ", ", tag, bytes);
    }
    if (shares.recordsEnd > 0)
        out += fmt::format("{}end {}", out.empty() ? "" : ", ", shares.recordsEnd);
    return out;
}

uint64_t RecordsBytes(const ByteShares& shares) {
    uint64_t sum = shares.recordsEnd;
    for (const auto& record : shares.records) sum += record.second;
    return sum;
}

// A tag as the block holds it: four characters, shown escaped when they
// are not plain letters.
std::string TagText(const std::array<char, 4>& tag) {
    std::string out;
    for (char c : tag) {
        const auto code = static_cast<unsigned char>(c);
        out += code >= 0x21 && code < 0x7F ? std::string(1, c) : fmt::format("\\x{:02X}", code);
    }
    return out;
}

}  // namespace

ByteShares SharesOf(const Installer& installer) {
    const size_t count = installer.block.entries.size();
    ByteShares shares{};
    shares.installer = installer.fileLength;
    shares.image = std::min(installer.payloadOffset, installer.fileLength);
    shares.block = installer.blockLength;
    shares.program = Less(shares.image, shares.block);
    shares.header = pf::kHeaderBytes;
    shares.table = count * pf::kEntryBytes;
    shares.checksums = count * pf::kChecksumBytes;
    uint64_t records = 0;
    for (const BlockRecord& record : installer.block.records) {
        const uint64_t bytes = pf::kRecordHeaderBytes + record.body.size();
        shares.records.emplace_back(TagText(record.tag), bytes);
        records += bytes;
    }
    shares.recordsEnd =
        Less(installer.blockLength, pf::BlockBytes(static_cast<uint32_t>(count)) + records);
    shares.payload = installer.payloadLength;
    return shares;
}

bool PayloadPacked(const Installer& installer) {
    return installer.packing && installer.packing->method != kPackingNone;
}

bool PackingNotKept(const Installer& installer) {
    return installer.packing && installer.packing->method == kPackingNone;
}

// The method that was tried: the one the target decodes (a build refuses
// any other).
std::string TriedMethod(const Installer& installer) {
    const std::optional<Target> target = TargetOfCode(installer.block.target);
    return std::string(CompressionName(BestCompression(target.value_or(Target::kHost))));
}

std::string NotKeptText(const Installer& installer) {
    if (!PackingNotKept(installer)) return "";
    const PackingRecord& record = *installer.packing;
    return fmt::format(", stored: {} (level {}) made it {} bytes, no fewer", TriedMethod(installer),
                       record.level, record.packedLength);
}

std::string NotKeptJson(const Installer& installer) {
    if (!PackingNotKept(installer)) return "";
    const PackingRecord& record = *installer.packing;
    return fmt::format(", \"not_kept\": {{\"method\": {}, \"level\": {}, \"packed_length\": {}}}",
                       JsonString(TriedMethod(installer)), record.level, record.packedLength);
}

std::string SharesText(const Installer& installer) {
    const ByteShares s = SharesOf(installer);
    std::string out =
        fmt::format("bytes     {} in all: image {} (program {}, package block {}), payload {} {}\n",
                    s.installer, s.image, s.program, s.block, s.payload,
                    PayloadPacked(installer) ? "packed" : "stored");
    out += fmt::format("block     {}: settings and screen {}, file table {}, checksums {}", s.block,
                       s.header, s.table, s.checksums);
    if (!s.records.empty() || s.recordsEnd > 0) {
        out += fmt::format(", records {} ({})", RecordsBytes(s), RecordsText(s));
    }
    return out + "\n";
}

std::string SharesJson(const Installer& installer) {
    const ByteShares s = SharesOf(installer);
    std::string records;
    for (const auto& [tag, bytes] : s.records) {
        records += fmt::format("{}{}: {}", records.empty() ? "" : ", ", JsonString(tag), bytes);
    }
    return fmt::format(
        "{{\"installer\": {}, \"image\": {}, \"program\": {}, \"payload\": {}, "
        "\"payload_form\": {}, \"package_block\": {{\"length\": {}, \"header\": {}, "
        "\"file_table\": {}, \"checksums\": {}, \"records\": {{{}}}, \"records_end\": {}}}}}",
        s.installer, s.image, s.program, s.payload,
        PayloadPacked(installer) ? "\"packed\"" : "\"stored\"", s.block, s.header, s.table,
        s.checksums, records, s.recordsEnd);
}

}  // namespace qempack
