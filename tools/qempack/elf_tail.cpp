#include "tools/qempack/elf_tail.h"

#include <algorithm>

namespace qempack {
namespace {

uint64_t Little(const std::vector<uint8_t>& bytes, size_t at, int count) {
    uint64_t value = 0;
    for (int i = count - 1; i >= 0; --i) value = value << 8 | bytes[at + static_cast<size_t>(i)];
    return value;
}

void PutLittle(std::vector<uint8_t>& bytes, size_t at, int count, uint64_t value) {
    for (int i = 0; i < count; ++i) bytes[at + static_cast<size_t>(i)] = uint8_t(value >> (8 * i));
}

// The ELF header's fields (64-bit, little-endian) that matter here.
constexpr size_t kHeaderBytes = 64;
constexpr size_t kProgramHeadersAt = 0x20;
constexpr size_t kSectionHeadersAt = 0x28;
constexpr size_t kProgramHeaderBytes = 0x36;
constexpr size_t kProgramHeaderCount = 0x38;
constexpr size_t kSectionHeaderBytes = 0x3a;  // then the count and the names' index
constexpr size_t kSegmentOffset = 0x08;       // within a program header
constexpr size_t kSegmentFileBytes = 0x20;

}  // namespace

void CutUnloadedTail(std::vector<uint8_t>& image) {
    const uint8_t kMagic[] = {0x7f, 'E', 'L', 'F', 2 /* 64-bit */, 1 /* little-endian */};
    if (image.size() < kHeaderBytes ||
        !std::equal(std::begin(kMagic), std::end(kMagic), image.begin())) {
        return;
    }
    const uint64_t headersAt = Little(image, kProgramHeadersAt, 8);
    const uint64_t headerBytes = Little(image, kProgramHeaderBytes, 2);
    const uint64_t headerCount = Little(image, kProgramHeaderCount, 2);
    if (headerBytes < kSegmentFileBytes + 8 || headersAt > image.size() ||
        headerCount > (image.size() - headersAt) / headerBytes) {
        return;
    }
    uint64_t end = std::max<uint64_t>(kHeaderBytes, headersAt + headerCount * headerBytes);
    for (uint64_t i = 0; i < headerCount; ++i) {
        const size_t at = static_cast<size_t>(headersAt + i * headerBytes);
        const uint64_t offset = Little(image, at + kSegmentOffset, 8);
        const uint64_t bytes = Little(image, at + kSegmentFileBytes, 8);
        if (offset > image.size() || bytes > image.size() - offset) return;
        end = std::max(end, offset + bytes);
    }
    const uint64_t sectionsAt = Little(image, kSectionHeadersAt, 8);
    if (end >= image.size() || (sectionsAt != 0 && sectionsAt < end)) return;
    image.resize(static_cast<size_t>(end));
    PutLittle(image, kSectionHeadersAt, 8, 0);
    PutLittle(image, kSectionHeaderBytes, 6, 0);  // entry size, count, names' index
}

}  // namespace qempack
