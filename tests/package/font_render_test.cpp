// PC Screen Fonts and screens drawn as pictures.
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tests/package/splash_test_util.h"
#include "tools/splash/splash.h"

namespace {

using splash_test::Blank;
using splash_test::Put;

// Glyphs are stored one after another in code order. A row is 8 pixels and so one byte, which
// makes a glyph as many bytes as the font is high.
const uint8_t* GlyphOf(const splash::Font& font, uint8_t code) {
    return font.glyphs.data() + static_cast<size_t>(code) * font.height;
}

bool AllRows(const splash::Font& font, uint8_t code, uint8_t bits) {
    for (int y = 0; y < font.height; ++y)
        if (GlyphOf(font, code)[y] != bits) return false;
    return true;
}

// Checks glyphs whose shape follows from their CP437 meaning, so the test does not depend on the
// style of the installed font.
TEST(PsfFont, TheConsoleFontIsCp437) {
    splash::Font font = splash::LoadPsfFont();
    ASSERT_EQ(font.width, 8);
    ASSERT_EQ(font.height, 16);
    ASSERT_EQ(font.glyphs.size(), 256u * 16);
    EXPECT_TRUE(AllRows(font, 0xDB, 0xFF));  // full block
    EXPECT_TRUE(AllRows(font, ' ', 0x00));
    EXPECT_TRUE(AllRows(font, 0x00, 0x00));
    // Half blocks: the top half lit for DFh, the bottom half for DCh.
    EXPECT_EQ(GlyphOf(font, 0xDF)[0], 0xFF);
    EXPECT_EQ(GlyphOf(font, 0xDF)[15], 0x00);
    EXPECT_EQ(GlyphOf(font, 0xDC)[0], 0x00);
    EXPECT_EQ(GlyphOf(font, 0xDC)[15], 0xFF);
    // The shades get darker as they go: count lit pixels.
    auto lit = [&](uint8_t code) {
        int n = 0;
        // Adds up the set bits of the 16 row bytes; a full cell would give 8 * 16 = 128.
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 8; ++x) n += (GlyphOf(font, code)[y] >> x) & 1;
        return n;
    };
    EXPECT_LT(lit(0xB0), lit(0xB1));
    EXPECT_LT(lit(0xB1), lit(0xB2));
    EXPECT_LT(lit(0xB2), 128);
    EXPECT_GT(lit('A'), 0);
    // Guards against a loader that gives every letter the same substitute glyph.
    EXPECT_NE(std::vector<uint8_t>(GlyphOf(font, 'A'), GlyphOf(font, 'A') + 16),
              std::vector<uint8_t>(GlyphOf(font, 'B'), GlyphOf(font, 'B') + 16));
}

// A PSF1 font of 256 glyphs whose glyph i has every row set to i.
std::vector<uint8_t> Psf1(bool withTable) {
    // The two signature bytes, the mode, where 2 announces a Unicode table, and the glyph height,
    // which in this format is also the bytes per glyph.
    std::vector<uint8_t> font = {0x36, 0x04, static_cast<uint8_t>(withTable ? 0x02 : 0x00), 4};
    for (int glyph = 0; glyph < 256; ++glyph)
        font.insert(font.end(), 4, static_cast<uint8_t>(glyph));
    // Each glyph's list is 16-bit codes, low byte first, closed by FFFFh. Glyphs without a role in
    // the test get private codes from E000h, which no CP437 character maps to.
    if (withTable) {
        for (int glyph = 0; glyph < 256; ++glyph) {
            // Glyph 7 is the full block; no glyph claims U+0041, so 'A' falls back.
            uint16_t code = static_cast<uint16_t>(glyph == 7      ? 0x2588
                                                  : glyph == 0x41 ? 0x263A
                                                                  : 0xE000 + glyph);
            font.push_back(static_cast<uint8_t>(code));
            font.push_back(static_cast<uint8_t>(code >> 8));
            font.push_back(0xFF);
            font.push_back(0xFF);
        }
    }
    return font;
}

// The header is the signature and seven 32-bit numbers, 32 bytes in all. The glyph data stay one
// byte per row for any width, so a width other than 8 is only good for testing the refusal.
std::vector<uint8_t> Psf2(uint32_t width) {
    std::vector<uint8_t> font = {0x72, 0xB5, 0x4A, 0x86};
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) font.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    u32(0);    // version
    u32(32);   // header size
    u32(1);    // has a table
    u32(256);  // glyphs
    u32(4);    // bytes per glyph
    u32(4);    // height
    u32(width);
    for (int glyph = 0; glyph < 256; ++glyph)
        font.insert(font.end(), 4, static_cast<uint8_t>(glyph));
    // Here the table is UTF-8, and FFh closes each glyph's list. Only glyph 9 names a character;
    // all the other lists are empty.
    for (int glyph = 0; glyph < 256; ++glyph) {
        if (glyph == 9) {
            const char fullBlock[] = "\xE2\x96\x88";  // U+2588 in UTF-8
            // Three bytes, leaving out the zero that ends the literal.
            font.insert(font.end(), fullBlock, fullBlock + 3);
            font.push_back(0xFE);  // a sequence follows; it names no single character
            font.push_back('Z');
        }
        font.push_back(0xFF);
    }
    return font;
}

// Compresses in one call, so the output buffer must hold everything at once; the spare 1024 bytes
// leave room for the wrapper even if nothing shrinks.
std::vector<uint8_t> Gzip(const std::vector<uint8_t>& plain) {
    z_stream stream{};
    // Adding 16 to the window bits makes zlib write a gzip header and trailer in place of its own.
    deflateInit2(&stream, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::vector<uint8_t> out(plain.size() + 1024);
    stream.next_in = const_cast<Bytef*>(plain.data());
    stream.avail_in = static_cast<uInt>(plain.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    // The size has to be taken before deflateEnd releases the stream's state.
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

TEST(PsfFont, GlyphsArePickedByTheirUnicodeTable) {
    splash::Font plain = splash::FontFromPsf(Psf1(false));
    EXPECT_EQ(plain.height, 4);
    EXPECT_EQ(GlyphOf(plain, 0xDB)[0], 0xDB);  // no table: CP437 order

    splash::Font mapped = splash::FontFromPsf(Psf1(true));
    EXPECT_EQ(GlyphOf(mapped, 0xDB)[0], 7);     // by U+2588
    EXPECT_EQ(GlyphOf(mapped, 0x01)[0], 0x41);  // by U+263A, the smiling face
    EXPECT_EQ(GlyphOf(mapped, 'A')[0], 'A');    // not in the table: the glyph of that number

    splash::Font two = splash::FontFromPsf(Psf2(8));
    EXPECT_EQ(GlyphOf(two, 0xDB)[0], 9);
    // Glyph 9 lists Z only inside a sequence. If that counted as a single character, this would be
    // 9.
    EXPECT_EQ(GlyphOf(two, 'Z')[0], 'Z');  // a sequence's characters are not single ones

    splash::Font zipped = splash::FontFromPsf(Gzip(Psf1(true)));
    EXPECT_EQ(zipped.glyphs, mapped.glyphs);
}

TEST(PsfFont, RefusesWhatIsNotAnEightPixelFont) {
    struct Bad {
        std::vector<uint8_t> bytes;
        const char* message;
    };
    std::vector<uint8_t> cut = Psf1(false);
    // The header still promises 256 glyphs of 4 bytes, 1028 bytes with the header, so the data end
    // early.
    cut.resize(100);
    std::vector<uint8_t> damaged = Gzip(Psf1(false));
    damaged.resize(damaged.size() / 2);
    const Bad bad[] = {
        {{'n', 'o', 't', ' ', 'a', ' ', 'f', 'o', 'n', 't'},
         "not a PC Screen Font (version 1 or 2)"},
        {cut, "the font is cut short"},
        {Psf2(9), "the font's glyphs are 9 pixels wide, not 8"},
        {damaged, "the font's gzip data is damaged or cut short"},
    };
    for (const Bad& b : bad) {
        try {
            splash::FontFromPsf(b.bytes);
            ADD_FAILURE() << b.message;
        } catch (const splash::Error& e) {
            EXPECT_EQ(std::string(e.what()), b.message);
        }
    }
    EXPECT_THROW(splash::LoadPsfFont("/nonexistent/font.psf"), splash::Error);
}

TEST(Palette, DefaultAndFromDac) {
    splash::Palette vga = splash::DefaultPalette();
    EXPECT_EQ(vga[0].r + vga[0].g + vga[0].b, 0);
    EXPECT_EQ(vga[6].r, 170);  // brown, not dark yellow
    EXPECT_EQ(vga[6].g, 85);
    EXPECT_EQ(vga[6].b, 0);
    EXPECT_EQ(vga[15].r, 255);
    EXPECT_EQ(vga[9].b, 255);
    EXPECT_EQ(vga[9].r, 85);

    // 256 entries of three bytes, each from 0 to 63. Text mode reaches them through a second
    // table: colour 6 uses entry 20 and colours 8 to 15 use entries 56 to 63. The blue put into
    // entry 6 must therefore not appear in colour 6, and a full 63 has to become 255.
    std::vector<uint8_t> dac(768, 0);
    dac[20 * 3] = 63;      // entry 20 shows colour 6
    dac[56 * 3 + 1] = 63;  // entry 56 shows colour 8
    dac[6 * 3 + 2] = 63;   // entry 6 shows nothing in text mode
    splash::Palette faded = splash::PaletteFromDac(dac);
    EXPECT_EQ(faded[6].r, 255);
    EXPECT_EQ(faded[6].b, 0);
    EXPECT_EQ(faded[8].g, 255);
    EXPECT_EQ(faded[1].r + faded[1].g + faded[1].b, 0);
    EXPECT_THROW(splash::PaletteFromDac(std::vector<uint8_t>(767)), splash::Error);
}

TEST(Render, CellsBecomeGlyphPixelsInTheirColours) {
    splash::Font font = splash::LoadPsfFont();
    splash::Screen screen = Blank(0x00);
    Put(screen, 1, 1, 0xDB, 0x1E);    // yellow full block on blue
    Put(screen, 1, 2, ' ', 0x1E);     // blue
    // 25 rows of 16 lines and 80 columns of 8 pixels put this cell at x 632 to 639 and y 384 to
    // 399, the last corner of the picture.
    Put(screen, 25, 80, 0xDF, 0xC4);  // red top half over a red-with-blink background
    std::vector<uint8_t> rgb = splash::RenderRgb(screen, splash::DefaultPalette(), font);
    ASSERT_EQ(rgb.size(), 640u * 400 * 3);
    auto pixel = [&](int x, int y) {
        // Pixels run row by row, 640 to a row and three bytes each, in the order red, green, blue.
        const uint8_t* p = &rgb[(static_cast<size_t>(y) * 640 + x) * 3];
        return std::vector<int>{p[0], p[1], p[2]};
    };
    EXPECT_EQ(pixel(0, 0), (std::vector<int>{255, 255, 85}));
    EXPECT_EQ(pixel(7, 15), (std::vector<int>{255, 255, 85}));
    EXPECT_EQ(pixel(8, 0), (std::vector<int>{0, 0, 170}));
    EXPECT_EQ(pixel(16, 0), (std::vector<int>{0, 0, 0}));
    // The blink bit is no part of the background colour.
    EXPECT_EQ(pixel(639, 384), (std::vector<int>{170, 0, 0}));
    // The lower half shows the background. C4h has background 4 plus the blink bit; read as a
    // bright colour it would come out as 255, 85, 85.
    EXPECT_EQ(pixel(639, 399), (std::vector<int>{170, 0, 0}));
}

// Reads the file back with libpng itself, so the test covers the size, the colour type and the
// pixels that another program would see.
TEST(Render, WritesAPngThatReadsBack) {
    std::string path = (splash_test::ScratchDir("png") / "screen.png").string();
    splash::Screen screen = Blank(0x00);
    Put(screen, 13, 41, 0xDB, 0x0C);
    splash::RenderPng(screen, splash::DefaultPalette(), splash::LoadPsfFont(), path);

    FILE* file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, file);
    png_read_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    EXPECT_EQ(png_get_image_width(png, info), 640u);
    EXPECT_EQ(png_get_image_height(png, info), 400u);
    EXPECT_EQ(png_get_color_type(png, info), PNG_COLOR_TYPE_RGB);
    png_bytepp rows = png_get_rows(png, info);
    // Row 13 and column 41 are 12 and 40 counted from 0. This points at the fourth pixel of the
    // cell's fourth line, well inside the block, where colour 12 must give red 255 and green 85.
    const png_byte* lit = rows[12 * 16 + 3] + (40 * 8 + 3) * 3;
    EXPECT_EQ(lit[0], 255);
    EXPECT_EQ(lit[1], 85);
    EXPECT_EQ(rows[0][0], 0);
    // The rows belong to the PNG structures, so all pixel checks have to come before this call.
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);

    EXPECT_THROW(splash::RenderPng(screen, splash::DefaultPalette(), splash::LoadPsfFont(),
                                   "/nonexistent/dir/screen.png"),
                 splash::Error);
}

}  // namespace
