#include "tests/installer/test_package.h"

#include <cstring>
#include <stdexcept>

#include "installer/package_format.h"
#include "platform/checksum.h"

namespace pf = package_format;

// Room for every package the tests build.
constexpr uint32_t kMaxTestEntries = 64;
// Behind the largest table: its records and their end.
constexpr uint32_t kRecordRoom = 4096;
constexpr uint32_t kBlockBytes = pf::BlockBytes(kMaxTestEntries) + kRecordRoom;
extern "C" uint8_t qem_package_data[kBlockBytes];
uint8_t qem_package_data[kBlockBytes];
// A release's link sets the block's end behind its last byte; here the
// whole array is the block.
static_assert(kBlockBytes == 14186);
asm(".globl qem_package_end\n.set qem_package_end, qem_package_data + 14186\n");

namespace {

// Least significant byte first, whatever the host's own order: 0x01020304 is stored as 04 03 02
// 01.
void PutU32(uint32_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) qem_package_data[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// A length byte and then the characters, with no terminator. One byte holds the length, so a text
// can have at most 255 characters, and it must also fit its field.
void PutText(uint32_t at, const std::string& text) {
    qem_package_data[at] = static_cast<uint8_t>(text.size());
    std::memcpy(&qem_package_data[at + 1], text.data(), text.size());
}

}  // namespace

void InstallPackage(const TestPackage& package) {
    // Checked before the buffer is touched, so a refused package leaves the earlier block as it
    // was.
    if (package.entries.size() > kMaxTestEntries) throw std::length_error("too many entries");
    std::memset(qem_package_data, 0, sizeof qem_package_data);
    std::memcpy(qem_package_data, pf::kMagic, sizeof pf::kMagic);
    PutU32(pf::kPayloadOffsetAt, static_cast<uint32_t>(package.payloadOffset));
    qem_package_data[pf::kEntryCountAt] = static_cast<uint8_t>(package.entries.size());
    qem_package_data[pf::kEntryCountAt + 1] = static_cast<uint8_t>(package.entries.size() >> 8);

    // The name always fills its capacity, and 1 is a zero raised by one, so padding and letters
    // are restored by the same subtraction. "QEM" is stored as "RFN" and then bytes of 1; a longer
    // name is cut.
    std::string stored(pf::kReleaserCapacity, '\x01');
    for (size_t i = 0; i < package.releaser.size() && i < stored.size(); ++i) {
        stored[i] = static_cast<char>(package.releaser[i] + 1);
    }
    PutText(pf::kReleaserAt, stored);
    PutText(pf::kDateAt, package.date);
    PutText(pf::kTimeAt, package.time);
    PutText(pf::kViewerAt, package.viewer);
    for (int i = 0; i < 2000; ++i) {
        qem_package_data[pf::kScreenAt + 2 * i] = BackgroundChar(i);
        qem_package_data[pf::kScreenAt + 2 * i + 1] = BackgroundAttr(i);
    }

    // Only entries that are not directories move the offset on: a file of 5 bytes, a directory and
    // a file of 3 bytes get offsets 0, 5 and 5.
    uint32_t offset = 0;
    for (size_t e = 0; e < package.entries.size(); ++e) {
        const TestEntry& entry = package.entries[e];
        uint32_t at = pf::kHeaderBytes + static_cast<uint32_t>(e) * pf::kEntryBytes;
        PutText(at + pf::kEntryNameAt, entry.name);
        PutU32(at + pf::kEntryOffsetAt, offset);
        PutU32(at + pf::kEntrySizeAt, static_cast<uint32_t>(entry.size));
        qem_package_data[at + pf::kEntryKindAt] = entry.kind;
        // A directory keeps this start value as its checksum.
        uint32_t crc = kCrcStart;
        if (entry.kind != pf::kKindDirectory) {
            for (uint32_t i = offset; i < offset + static_cast<uint32_t>(entry.size); ++i) {
                // A test may give a payload shorter than its entries claim; the checksum then
                // covers just the bytes that exist.
                if (i >= package.payload.size()) break;
                crc = UpdateCrc(crc, reinterpret_cast<const uint8_t*>(&package.payload[i]), 1);
            }
            offset += static_cast<uint32_t>(entry.size);
        }
        PutU32(pf::kHeaderBytes + static_cast<uint32_t>(package.entries.size()) * pf::kEntryBytes +
                   static_cast<uint32_t>(e) * pf::kChecksumBytes,
               crc);
    }
}
