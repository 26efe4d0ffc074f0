// Drawing text-mode screens as pictures.
#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/splash/splash.h"

namespace splash {
namespace {

// The 6-bit DAC values the VGA's text mode starts with for the 16 colours.
constexpr uint8_t kPowerOnColours[16][3] = {
    {0, 0, 0},    {0, 0, 42},   {0, 42, 0},   {0, 42, 42},  {42, 0, 0},   {42, 0, 42},
    {42, 21, 0},  {42, 42, 42}, {21, 21, 21}, {21, 21, 63}, {21, 63, 21}, {21, 63, 63},
    {63, 21, 21}, {63, 21, 63}, {63, 63, 21}, {63, 63, 63},
};

// The attribute controller's power-on palette registers: which DAC entry
// each text colour shows.
constexpr uint8_t kDacEntryOf[16] = {0, 1, 2, 3, 4, 5, 20, 7, 56, 57, 58, 59, 60, 61, 62, 63};

// Scales 0..63 to 0..255, with the added 31 rounding to the nearest value: 21 gives 85, 42 gives
// 170 and 63 gives 255. The mask drops the top two bits, so the result always fits a byte.
uint8_t Widen(uint8_t sixBits) {
    unsigned v = sixBits & 0x3Fu;
    return static_cast<uint8_t>((v * 255 + 31) / 63);
}

}  // namespace

Palette DefaultPalette() {
    Palette palette;
    for (int i = 0; i < 16; ++i) {
        palette[i] = {Widen(kPowerOnColours[i][0]), Widen(kPowerOnColours[i][1]),
                      Widen(kPowerOnColours[i][2])};
    }
    return palette;
}

Palette PaletteFromDac(std::span<const uint8_t> dac) {
    if (dac.size() != 768)
        throw Error("a DAC dump must hold 768 bytes, this one holds " + std::to_string(dac.size()));
    Palette palette;
    for (int i = 0; i < 16; ++i) {
        // Three bytes per entry: colour 6 goes through entry 20 and reads bytes 60 to 62, and
        // colour 15 through entry 63 reads 189 to 191. The size check above keeps these reads in
        // range.
        size_t at = kDacEntryOf[i] * 3u;
        palette[i] = {Widen(dac[at]), Widen(dac[at + 1]), Widen(dac[at + 2])};
    }
    return palette;
}

std::vector<uint8_t> RenderRgb(const Screen& cells, const Palette& palette, const Font& font) {
    const int width = kColumns * font.width;
    const int height = kRows * font.height;
    std::vector<uint8_t> image(static_cast<size_t>(width) * height * 3);
    for (int row = 0; row < kRows; ++row) {
        for (int column = 0; column < kColumns; ++column) {
            size_t at = static_cast<size_t>(row * kColumns + column) * 2;
            uint8_t glyph = cells[at];
            uint8_t attribute = cells[at + 1];
            // Attribute 1Eh gives colour 14 on colour 1. The background takes only three bits
            // because bit 7 is the blink bit, which is ignored here.
            const Rgb& front = palette[attribute & 0x0F];
            const Rgb& back = palette[(attribute >> 4) & 0x07];
            for (int y = 0; y < font.height; ++y) {
                uint8_t bits = font.glyphs[static_cast<size_t>(glyph) * font.height + y];
                // The first pixel of this glyph row in the image. With an 8x16 font, row 1, column
                // 2, y 3 starts at (19 * 640 + 16) * 3 = 36528. It is worked out again for each y
                // because the next scan line of the cell lies a whole image width further on.
                uint8_t* pixel =
                    image.data() +
                    (static_cast<size_t>(row * font.height + y) * width + column * font.width) * 3;
                for (int x = 0; x < font.width; ++x) {
                    // The high bit is the leftmost pixel, so the mask moves right with x. One byte
                    // holds a glyph row, which limits this to fonts 8 pixels wide.
                    const Rgb& colour = (bits & (0x80 >> x)) ? front : back;
                    *pixel++ = colour.r;
                    *pixel++ = colour.g;
                    *pixel++ = colour.b;
                }
            }
        }
    }
    return image;
}

void RenderPng(const Screen& cells, const Palette& palette, const Font& font,
               const std::filesystem::path& out) {
    // Drawn before the file is opened, so a failure here leaves an existing output file untouched.
    // It also places the vector ahead of the setjmp, where a longjmp does not skip its destructor.
    std::vector<uint8_t> image = RenderRgb(cells, palette, font);
    const int width = kColumns * font.width;
    const int height = kRows * font.height;
    FILE* file = std::fopen(out.c_str(), "wb");
    if (!file) throw Error("cannot create " + out.string() + ": " + std::strerror(errno));
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        png_destroy_write_struct(&png, nullptr);
        std::fclose(file);
        throw Error("cannot start libpng");
    }
    // libpng reports its errors by longjmp; nothing with a destructor is
    // created between here and the end of the write.
    if (setjmp(png_jmpbuf(png))) {
        // Reached when a libpng call below fails. png, info and file are not changed after the
        // setjmp, so their values still hold here.
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        throw Error("cannot write " + out.string());
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 9);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y) {
        // Rows are packed without padding, so row y starts at y * width * 3, which is 1920 bytes
        // per row at 640 pixels.
        png_write_row(png, image.data() + static_cast<size_t>(y) * width * 3);
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Buffered data may reach the disk only at this point, so a full disk can first show up as a
    // failed close.
    if (std::fclose(file) != 0)
        throw Error("cannot write " + out.string() + ": " + std::strerror(errno));
}

}  // namespace splash
