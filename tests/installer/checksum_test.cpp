// The installer's CRC against zlib's, which the package tools store: every
// length around the folding's steps, every alignment, and a CRC taken in
// pieces as the payload's chunks and entries cut it.
#include "platform/checksum.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>

namespace {

// The seed is the same for each call, so a test sees the same bytes on every run.
std::string RandomBytes(size_t n) {
    std::mt19937 random(42);
    std::string bytes(n, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
}

uint32_t Zlib(const std::string& bytes, size_t from, size_t count) {
    return static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(bytes.data() + from), static_cast<uInt>(count)));
}

// Sixteen neighbouring starts cover every alignment to 16 bytes wherever the string's buffer lies.
// The CRC from kCrcStart is compared as it is returned, with no finishing step.
TEST(Checksum, MatchesZlibAtEveryLengthAndAlignment) {
    const std::string bytes = RandomBytes(70000);
    const uint8_t* data = reinterpret_cast<const uint8_t*>(bytes.data());
    for (size_t from = 0; from < 16; ++from) {
        for (size_t count = 0; count <= 300; ++count) {
            ASSERT_EQ(UpdateCrc(kCrcStart, data + from, static_cast<uint16_t>(count)),
                      Zlib(bytes, from, count))
                << "from " << from << ", " << count << " bytes";
        }
    }
    // 65535 is the largest count the 16-bit parameter holds; from offset 3 it ends at 65538,
    // within the 70000 bytes.
    for (size_t count : {2047u, 2048u, 4096u, 65535u}) {
        EXPECT_EQ(UpdateCrc(kCrcStart, data + 3, static_cast<uint16_t>(count)),
                  Zlib(bytes, 3, count))
            << count;
    }
}

TEST(Checksum, TakenInPiecesIsTakenWhole) {
    const std::string bytes = RandomBytes(20000);
    const uint8_t* data = reinterpret_cast<const uint8_t*>(bytes.data());
    for (size_t piece : {1u, 7u, 63u, 64u, 100u, 2048u}) {
        uint32_t crc = kCrcStart;
        for (size_t at = 0; at < bytes.size(); at += piece) {
            // The last piece is usually shorter: 20000 bytes in sevens leave 1, in 2048s leave
            // 1568.
            const size_t n = std::min(piece, bytes.size() - at);
            // Each result is the start value of the next call, so UpdateCrc must return something
            // it can continue from.
            crc = UpdateCrc(crc, data + at, static_cast<uint16_t>(n));
        }
        EXPECT_EQ(crc, Zlib(bytes, 0, bytes.size())) << "pieces of " << piece;
    }
}

}  // namespace
