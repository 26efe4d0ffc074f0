/*
 * Decodes XWD dumps into rows of 8-bit RGB pixels and encodes such rows as PNG. ImageFromXwd
 * checks the header's sizes against the bytes it was given before it reads a pixel, so the
 * decoding loop needs no bounds checks of its own. LoadXwd feeds it a whole file and adds the path
 * to its errors. SavePng works on an Image from any source, and failures on both sides come out as
 * XwdError.
 */
#include "tests/terminals/xwd_image.h"

#include <png.h>
#include <stdio.h>
#include <string.h>

#include <cerrno>
#include <fstream>
#include <iterator>

namespace terminal_test {

namespace {

// The fixed part of the header: 25 big-endian 32-bit fields, the window's
// name after them up to the header's size, then the colour map.
enum HeaderField {
    // The values are indexes into the decoded fields, in file order, so an entry cannot be moved
    // or left out: kBitsPerPixel is 11 and is read from byte 44.
    kHeaderSize,
    kFileVersion,
    kPixmapFormat,
    kPixmapDepth,
    kPixmapWidth,
    kPixmapHeight,
    kXOffset,
    kByteOrder,
    kBitmapUnit,
    kBitmapBitOrder,
    kBitmapPad,
    kBitsPerPixel,
    kBytesPerLine,
    kVisualClass,
    kRedMask,
    kGreenMask,
    kBlueMask,
    kBitsPerRgb,
    kColormapEntries,
    kNColors,
    // Set by hand, because the last five fields have no names here but still belong to the header.
    kFieldCount = 25,
};
constexpr uint32_t kZPixmap = 2;
constexpr uint32_t kTrueColor = 4;
constexpr uint32_t kDirectColor = 5;
constexpr size_t kColourEntryBytes = 12;

// There is no bounds check: the caller must have four bytes from `at` on. The bytes are widened
// before the shift, as a byte of 128 or more shifted by 24 would overflow an int.
uint32_t BigEndian32(std::span<const uint8_t> bytes, size_t at) {
    return (uint32_t{bytes[at]} << 24) | (uint32_t{bytes[at + 1]} << 16) |
           (uint32_t{bytes[at + 2]} << 8) | bytes[at + 3];
}

// A colour component scaled from its mask's width to 8 bits.
uint8_t Component(uint32_t value, uint32_t mask) {
    // An empty mask has no lowest set bit, and the loop below would not find an end.
    if (mask == 0) return 0;
    int shift = 0;
    while (((mask >> shift) & 1) == 0) ++shift;
    const uint32_t max = mask >> shift;
    // With the 5-bit mask 0xF800 the shift is 11 and max is 31, so a component of 16 becomes 16 *
    // 255 / 31 = 131, and 31 becomes 255. An 8-bit component stays as it is.
    return static_cast<uint8_t>(((value & mask) >> shift) * 255 / max);
}

}  // namespace

Image ImageFromXwd(std::span<const uint8_t> bytes) {
    if (bytes.size() < kFieldCount * 4) throw XwdError("shorter than an XWD header");
    uint32_t field[kFieldCount];
    for (int i = 0; i < kFieldCount; ++i) field[i] = BigEndian32(bytes, static_cast<size_t>(i) * 4);
    if (field[kFileVersion] != 7) {
        throw XwdError("XWD version " + std::to_string(field[kFileVersion]) + ", not 7");
    }
    if (field[kPixmapFormat] != kZPixmap) throw XwdError("not a Z-format pixmap");
    if (field[kVisualClass] != kTrueColor && field[kVisualClass] != kDirectColor) {
        throw XwdError("visual class " + std::to_string(field[kVisualClass]) +
                       " keeps its colours in a colour map");
    }
    const uint32_t bitsPerPixel = field[kBitsPerPixel];
    if (bitsPerPixel != 8 && bitsPerPixel != 16 && bitsPerPixel != 24 && bitsPerPixel != 32) {
        throw XwdError(std::to_string(bitsPerPixel) + " bits a pixel");
    }
    const uint32_t width = field[kPixmapWidth], height = field[kPixmapHeight];
    const uint32_t bytesPerLine = field[kBytesPerLine];
    // These limits bound the memory reserved below and keep width * pixelBytes at 65536 or less.
    if (width == 0 || height == 0 || width > 16384 || height > 16384) {
        throw XwdError("a picture of " + std::to_string(width) + "x" + std::to_string(height));
    }
    const size_t pixelBytes = bitsPerPixel / 8;
    // As width and pixelBytes are at least 1 by now, this also rules out a line length of 0, by
    // which the size check below divides.
    if (bytesPerLine < width * pixelBytes) throw XwdError("lines shorter than their pixels");
    // The colour map is skipped, not used: a header of 107 bytes with 256 colours puts the first
    // pixel at 107 + 3072 = 3179.
    const size_t start = size_t{field[kHeaderSize]} + size_t{field[kNColors]} * kColourEntryBytes;
    // The start is compared before the subtraction, which would wrap around if it lay past the
    // end. For 100 lines of 400 bytes, 39999 remaining bytes give 99 whole lines, and the dump is
    // refused.
    if (field[kHeaderSize] < kFieldCount * 4 || start > bytes.size() ||
        (bytes.size() - start) / bytesPerLine < height) {
        throw XwdError("cut short: " + std::to_string(bytes.size()) + " bytes");
    }
    const bool mostSignificantFirst = field[kByteOrder] != 0;

    Image image;
    image.width = static_cast<int>(width);
    image.height = static_cast<int>(height);
    image.pixels.reserve(size_t{width} * height);
    for (uint32_t y = 0; y < height; ++y) {
        // Lines may be padded, so the step is the header's line length and not the width in bytes.
        const uint8_t* line = bytes.data() + start + size_t{y} * bytesPerLine;
        for (uint32_t x = 0; x < width; ++x) {
            const uint8_t* p = line + x * pixelBytes;
            uint32_t value = 0;
            for (size_t k = 0; k < pixelBytes; ++k) {
                // Bytes are taken from the most significant down in either order: 30 20 10 00
                // (hex), least significant first, gives 0x00102030, which the usual masks split
                // into 16, 32 and 48.
                const uint32_t byte = mostSignificantFirst ? p[k] : p[pixelBytes - 1 - k];
                value = (value << 8) | byte;
            }
            image.pixels.push_back({Component(value, field[kRedMask]),
                                    Component(value, field[kGreenMask]),
                                    Component(value, field[kBlueMask])});
        }
    }
    return image;
}

Image LoadXwd(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw XwdError("cannot read " + path.string());
    // The extra parentheses keep this from being parsed as a function declaration.
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
    try {
        return ImageFromXwd(bytes);
    } catch (const XwdError& e) {
        throw XwdError(path.string() + ": " + e.what());
    }
}

void SavePng(const Image& image, const std::filesystem::path& path) {
    FILE* file = fopen(path.c_str(), "wb");
    if (!file) throw XwdError("cannot create " + path.string() + ": " + strerror(errno));
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        png_destroy_write_struct(&png, nullptr);
        fclose(file);
        throw XwdError("cannot start libpng");
    }
    // libpng reports its errors by longjmp; nothing with a destructor is
    // created between here and the end of the write.
    if (setjmp(png_jmpbuf(png))) {
        // The longjmp lands here with both structures still allocated and the file open, so they
        // are released before the exception leaves.
        png_destroy_write_struct(&png, &info);
        fclose(file);
        throw XwdError("cannot write " + path.string());
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width),
                 static_cast<png_uint_32>(image.height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Fast rather than small: pictures are written at every run.
    png_set_compression_level(png, 3);
    png_write_info(png, info);
    for (int y = 0; y < image.height; ++y) {
        // The offset counts pixels, not bytes: row 2 of a picture 640 wide starts at pixel 1280,
        // which is byte 3840. The vector must hold width * height pixels.
        png_write_row(png, reinterpret_cast<png_const_bytep>(image.pixels.data() +
                                                             static_cast<size_t>(y) * image.width));
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Buffered bytes may reach the disk only now, so a full disk can first show as a failed
    // fclose.
    if (fclose(file) != 0) throw XwdError("cannot write " + path.string() + ": " + strerror(errno));
}

}  // namespace terminal_test
