// The matrix's own instruments: XWD dumps read in both byte orders and
// refused when cut short, and the cell comparison catching what a terminal
// gets wrong (a stale fade step, a glyph drawn the wrong way round).
#include <gtest/gtest.h>

#include "tests/terminals/cell_colours.h"
#include "tests/terminals/xwd_image.h"

namespace terminal_test {
namespace {

void PutBig32(std::vector<uint8_t>& out, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
}

// A 2x1 true-colour dump, 32 bits a pixel, red then blue.
std::vector<uint8_t> TinyXwd(bool mostSignificantFirst) {
    std::vector<uint8_t> bytes;
    const uint32_t fields[25] = {100,  7, 2,   24, 2, 1, 0,        mostSignificantFirst,
                                 32,   0, 32,  32, 8, 4, 0xFF0000, 0xFF00,
                                 0xFF, 8, 256, 0,  2, 1, 0,        0,
                                 0};
    for (uint32_t f : fields) PutBig32(bytes, f);
    bytes.resize(100, 0);  // the window's name
    for (uint32_t pixel : {0xFF0000u, 0x0000FFu}) {
        for (int k = 0; k < 4; ++k) {
            const int shift = mostSignificantFirst ? 24 - 8 * k : 8 * k;
            bytes.push_back(static_cast<uint8_t>(pixel >> shift));
        }
    }
    return bytes;
}

TEST(XwdImage, ReadsBothByteOrdersAndRefusesACutDump) {
    for (bool msb : {false, true}) {
        const Image image = ImageFromXwd(TinyXwd(msb));
        ASSERT_EQ(image.width, 2);
        ASSERT_EQ(image.height, 1);
        EXPECT_EQ(image.At(0, 0), (Pixel{0xFF, 0, 0})) << "byte order " << msb;
        EXPECT_EQ(image.At(1, 0), (Pixel{0, 0, 0xFF})) << "byte order " << msb;
    }
    std::vector<uint8_t> cut = TinyXwd(false);
    cut.pop_back();
    EXPECT_THROW(ImageFromXwd(cut), XwdError);
    std::vector<uint8_t> paletted = TinyXwd(false);
    paletted[13 * 4 + 3] = 3;  // a pseudo-colour visual
    EXPECT_THROW(ImageFromXwd(paletted), XwdError);
}

constexpr int kW = 9, kH = 15;

// A window picture of `screen` as a terminal draws it in exact colours, each
// glyph's pixels given by `covers`.
Image Draw(const sample_test::TextScreen& screen, bool (*covers)(uint8_t glyph, int x, int y)) {
    Image image;
    image.width = kW * 80;
    image.height = kH * 25;
    image.pixels.resize(static_cast<size_t>(image.width) * image.height);
    const TerminalPalette palette = DefaultPalette();
    for (int row = 1; row <= 25; ++row) {
        for (int column = 1; column <= 80; ++column) {
            const uint8_t glyph = screen.Char(row, column), attribute = screen.Attr(row, column);
            const Pixel fg = Resolve(Tier::kExact, attribute & 15, palette);
            const Pixel bg = Resolve(Tier::kExact, (attribute >> 4) & 7, palette);
            for (int y = 0; y < kH; ++y) {
                for (int x = 0; x < kW; ++x) {
                    image.pixels[static_cast<size_t>((row - 1) * kH + y) * image.width +
                                 (column - 1) * kW + x] = covers(glyph, x, y) ? fg : bg;
                }
            }
        }
    }
    return image;
}

bool Covers(uint8_t glyph, int x, int y) {
    if (glyph == 0x20) return false;
    if (glyph == 0xDB) return true;
    if (glyph == 0xDF) return y < kH / 2;   // upper half
    if (glyph == 0xDC) return y >= kH / 2;  // lower half
    return x == 4 && y > 3 && y < 11;       // a thin stroke
}
bool CoversUpsideDown(uint8_t glyph, int x, int y) {
    return Covers(glyph == 0xDF ? 0xDC : glyph, x, y);
}

TEST(CellComparison, FindsStaleFadeStepsAndGlyphsTheWrongWayRound) {
    sample_test::TextScreen screen;
    for (int row = 1; row <= 25; ++row) screen.Fill(1, row, 80, ' ', 0x07);
    screen.Put(1, 1, "\xDF\xDC\xDB A", sample_test::Attribute(12, 1));
    const TerminalPalette palette = DefaultPalette();

    Image right = Draw(screen, Covers);
    EXPECT_TRUE(Compare(right, screen, Tier::kExact, palette, std::nullopt).Matches());
    // The same picture is not the 16-colour tier's.
    EXPECT_FALSE(Compare(right, screen, Tier::k16, palette, std::nullopt).Matches());

    // One black cell left at an early fade step.
    Image stale = right;
    for (int y = 0; y < kH; ++y)
        stale.pixels[static_cast<size_t>(5 * kH + y) * stale.width + 10 * kW] = {4, 4, 4};
    const Comparison found = Compare(stale, screen, Tier::kExact, palette, std::nullopt);
    EXPECT_EQ(found.wrongCells, 1) << found.Describe();
    EXPECT_NE(found.Describe().find("colour 000000 shows as 000000"), std::string::npos)
        << found.Describe();
    // Not where the cursor is: its cell is the terminal's to draw.
    EXPECT_TRUE(Compare(stale, screen, Tier::kExact, palette, CellPlace{6, 11}).Matches());

    const Comparison flipped =
        Compare(Draw(screen, CoversUpsideDown), screen, Tier::kExact, palette, std::nullopt);
    EXPECT_EQ(flipped.wrongCells, 1) << flipped.Describe();
}

// A blinking cell caught with its glyph hidden is right where the terminal
// blinks, and wrong where it is to stand steady.
TEST(CellComparison, ABlinkingCellMayHideItsGlyphOnlyWhereItBlinks) {
    sample_test::TextScreen screen;
    for (int row = 1; row <= 25; ++row) screen.Fill(1, row, 80, ' ', 0x07);
    screen.Put(1, 1, "A", 0x8C);  // blinking light red on black
    const TerminalPalette palette = DefaultPalette();
    const Image shown = Draw(screen, Covers);
    sample_test::TextScreen blank = screen;
    blank.Put(1, 1, " ", 0x8C);
    const Image hidden = Draw(blank, Covers);
    for (Blinking blinking : {Blinking::kBlinks, Blinking::kSteady}) {
        EXPECT_TRUE(
            Compare(shown, screen, Tier::kExact, palette, std::nullopt, Glyphs::kBitmap, blinking)
                .Matches());
    }
    EXPECT_TRUE(Compare(hidden, screen, Tier::kExact, palette, std::nullopt, Glyphs::kBitmap,
                        Blinking::kBlinks)
                    .Matches());
    EXPECT_EQ(Compare(hidden, screen, Tier::kExact, palette, std::nullopt, Glyphs::kBitmap,
                      Blinking::kSteady)
                  .wrongCells,
              1);
}

TEST(CellComparison, SmoothedGlyphsMayMixTheirTwoColoursButNothingElse) {
    sample_test::TextScreen screen;
    for (int row = 1; row <= 25; ++row) screen.Fill(1, row, 80, ' ', 0x07);
    screen.Put(1, 1, "A", sample_test::Attribute(12, 1));  // light red on blue
    const TerminalPalette palette = DefaultPalette();
    Image picture = Draw(screen, Covers);
    auto pixel = [&picture](int x, int y) -> Pixel& {
        return picture.pixels[static_cast<size_t>(y) * picture.width + x];
    };
    // An edge pixel halfway between FF5555 and 0000AA.
    pixel(5, 6) = {0x80, 0x2B, 0x80};
    EXPECT_FALSE(Compare(picture, screen, Tier::kExact, palette, std::nullopt).Matches());
    EXPECT_TRUE(
        Compare(picture, screen, Tier::kExact, palette, std::nullopt, Glyphs::kSmoothed).Matches());
    // Green is no mix of them; and a blank has no edges to smooth.
    pixel(6, 6) = {0x00, 0xAA, 0x00};
    EXPECT_FALSE(
        Compare(picture, screen, Tier::kExact, palette, std::nullopt, Glyphs::kSmoothed).Matches());
    pixel(6, 6) = {0xFF, 0x55, 0x55};
    pixel(kW + 4, 6) = {0x04, 0x04, 0x04};
    EXPECT_EQ(
        Compare(picture, screen, Tier::kExact, palette, std::nullopt, Glyphs::kSmoothed).wrongCells,
        1);
}

}  // namespace
}  // namespace terminal_test
