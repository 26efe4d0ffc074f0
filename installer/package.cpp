#include "installer/package.h"

#include "installer/package_format.h"
#include "platform/package_bytes.h"

// The package block, linked in by the package builder; its layout is
// package_format.h's. Read byte by byte, so that neither alignment nor the
// target's byte order matters, nor where the target keeps the block.
namespace {

namespace pf = package_format;

uint32_t ReadU32(uint32_t at) {
    uint8_t bytes[4];
    CopyPackageBytes(at, bytes, sizeof bytes);
    return pf::LittleU32(bytes);
}

uint16_t ReadU16(uint32_t at) {
    return static_cast<uint16_t>(PackageByte(at) | (PackageByte(at + 1) << 8));
}

// A stored length beyond the field's capacity would read into the next
// field; the capacity is all the field can hold.
void ReadText(uint32_t at, uint8_t capacity, ShortString& text) {
    uint8_t length = PackageByte(at);
    if (length > capacity) length = capacity;
    CopyPackageBytes(at + 1, text.text, length);
    text.length = length;
}

// Entry 1 starts at 4138, entry 2 at 4138 + 89 = 4227. An entry of 0 would wrap to a huge offset.
uint32_t EntryAt(uint16_t entry) {
    return pf::kHeaderBytes + static_cast<uint32_t>(entry - 1) * pf::kEntryBytes;
}

}  // namespace

int32_t PayloadOffset() {
    return static_cast<int32_t>(ReadU32(pf::kPayloadOffsetAt));
}

uint16_t EntryCount() {
    return ReadU16(pf::kEntryCountAt);
}

void EntryName(uint16_t entry, ShortString& name) {
    ReadText(EntryAt(entry) + pf::kEntryNameAt, pf::kNameCapacity, name);
}

int32_t TableOffset(uint16_t entry) {
    return static_cast<int32_t>(ReadU32(EntryAt(entry) + pf::kEntryOffsetAt));
}

int32_t TableSize(uint16_t entry) {
    return static_cast<int32_t>(ReadU32(EntryAt(entry) + pf::kEntrySizeAt));
}

uint32_t EntryChecksum(uint16_t entry) {
    // The checksums follow the whole table, so their start depends on the entry count: with 2
    // entries it is 4138 + 178 = 4316, and entry 2's value lies at 4320.
    uint32_t table = pf::kHeaderBytes + static_cast<uint32_t>(EntryCount()) * pf::kEntryBytes;
    return ReadU32(table + static_cast<uint32_t>(entry - 1) * pf::kChecksumBytes);
}

uint8_t EntryKind(uint16_t entry) {
    return PackageByte(EntryAt(entry) + pf::kEntryKindAt);
}

uint32_t RecordAt(const char* tag, uint32_t& bodyBytes) {
    const uint32_t blockBytes = PackageBlockBytes();
    uint32_t at = pf::RecordsAt(EntryCount());
    // Only records wholly inside the block count: a length that reaches
    // behind it ends the list there, as one that is no list at all.
    for (uint8_t seen = 0;
         seen < pf::kMostRecords && at <= blockBytes && blockBytes - at >= pf::kRecordHeaderBytes;
         ++seen) {
        uint8_t header[pf::kRecordHeaderBytes];
        CopyPackageBytes(at, header, sizeof header);
        bodyBytes = pf::LittleU32(header + pf::kRecordBodyLengthAt);
        at += pf::kRecordHeaderBytes;
        if (bodyBytes > blockBytes - at) break;
        bool match = true;
        bool end = true;
        for (uint8_t i = 0; i < 4; ++i) {
            if (header[i] != static_cast<uint8_t>(tag[i])) match = false;
            if (header[i] != 0) end = false;
        }
        if (match) return at;
        if (end) break;
        at += bodyBytes;
    }
    bodyBytes = 0;
    return 0;
}

uint8_t RecordByte(uint32_t at) {
    return PackageByte(at);
}

uint16_t RecordU16(uint32_t at) {
    return ReadU16(at);
}

uint32_t RecordU32(uint32_t at) {
    return ReadU32(at);
}

void StoredReleaserName(ShortString& name) {
    ReadText(pf::kReleaserAt, pf::kReleaserCapacity, name);
}

void ReleaseDate(ShortString& date) {
    ReadText(pf::kDateAt, pf::kDateTimeCapacity, date);
}

void ReleaseTime(ShortString& time) {
    ReadText(pf::kTimeAt, pf::kDateTimeCapacity, time);
}

void ViewerName(ShortString& name) {
    ReadText(pf::kViewerAt, pf::kViewerCapacity, name);
}

void ReadBackgroundScreen(uint8_t* screen) {
    CopyPackageBytes(pf::kScreenAt, screen, kBackgroundScreenBytes);
}
