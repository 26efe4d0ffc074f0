/*
 * Turns a window picture and the expected text screen into a list of wrong cells. Compare cuts the
 * picture into 80x25 cells, resolves each attribute to two packed colours through Resolve, and has
 * Sample count the colours in the cell's pixels. Colours are judged first, and the glyph's shape
 * only if they pass. The palette handed in supplies the colours of the 256 and 16 tiers, so it has
 * to be built, by DefaultPalette or PaletteFromProbe, before comparing. No state is kept between
 * calls.
 */
#include "tests/terminals/cell_colours.h"

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>

namespace terminal_test {

namespace {

using sample_test::kColumns;
using sample_test::kRows;

// For these glyphs Compare expects background pixels alone and allows no smoothing.
bool IsBlank(uint8_t glyph) {
    return glyph == 0x00 || glyph == 0x20 || glyph == 0xFF;
}
// The four half blocks are consecutive codes, and Compare tests for them as the range kLowerHalf
// to kUpperHalf.
constexpr uint8_t kFullBlock = 0xDB;
constexpr uint8_t kLowerHalf = 0xDC;
constexpr uint8_t kLeftHalf = 0xDD;
constexpr uint8_t kRightHalf = 0xDE;
constexpr uint8_t kUpperHalf = 0xDF;
bool IsShade(uint8_t glyph) {
    return glyph >= 0xB0 && glyph <= 0xB2;
}

constexpr uint8_t kCubeLevels[6] = {0x00, 0x5F, 0x87, 0xAF, 0xD7, 0xFF};

Pixel FromRgb(qemtest::Rgb rgb) {
    return {rgb.r, rgb.g, rgb.b};
}

std::string Hex(uint32_t rgb) {
    char text[8];
    snprintf(text, sizeof text, "%06X", rgb);
    return text;
}

// Squared distance: it is used only to rank colours, so no root is needed.
long Distance(Pixel a, Pixel b) {
    const long dr = a.r - b.r, dg = a.g - b.g, db = a.b - b.b;
    return dr * dr + dg * dg + db * db;
}

// Gives 0 to 255, or -1 for no digits, more than four, or one that is not hexadecimal.
int HexValue(const std::string& digits) {
    if (digits.empty() || digits.size() > 4) return -1;
    int value = 0;
    for (char c : digits) {
        int d = (c >= '0' && c <= '9')   ? c - '0'
                : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                         : -1;
        if (d < 0) return -1;
        value = value * 16 + d;
    }
    // Scaled from as many digits as were given to 8 bits.
    const int max = (1 << (4 * digits.size())) - 1;
    // Dividing by the largest value of that many digits maps full scale to 255: F gives 15 * 255 /
    // 15 = 255, and 8000 gives 127, rounded down.
    return value * 255 / max;
}

// Which of the cell's two colours is the glyph's, by where its pixels are.
struct CellPixels {
    std::map<uint32_t, int> counts;
    uint32_t probe = 0;  // a pixel the glyph covers, for half blocks
};

CellPixels Sample(const Image& image, int x0, int y0, int w, int h, uint8_t glyph) {
    CellPixels cell;
    for (int y = y0; y < y0 + h; ++y) {
        for (int x = x0; x < x0 + w; ++x) ++cell.counts[image.At(x, y).Packed()];
    }
    // The centre serves other glyphs, but Compare judges shape by the probe only for half blocks.
    // Theirs lies one pixel in from the cell's edge, well away from the middle, where the halves
    // meet: in a cell 15 high, row 1 for the upper half and row 13 for the lower.
    int px = x0 + w / 2, py = y0 + h / 2;
    if (glyph == kUpperHalf) py = y0 + 1;
    if (glyph == kLowerHalf) py = y0 + h - 2;
    if (glyph == kLeftHalf) px = x0 + 1;
    if (glyph == kRightHalf) px = x0 + w - 2;
    cell.probe = image.At(px, py).Packed();
    return cell;
}

// Where on the way from `bg` to `fg` a colour lies, 0 to 1, or -1 when it is
// no mix of the two (rounding and a terminal's gamma allowed for).
double MixOf(uint32_t colour, uint32_t fg, uint32_t bg) {
    int c[3], f[3], b[3];
    for (int k = 0; k < 3; ++k) {
        c[k] = static_cast<int>((colour >> (16 - 8 * k)) & 0xFF);
        f[k] = static_cast<int>((fg >> (16 - 8 * k)) & 0xFF);
        b[k] = static_cast<int>((bg >> (16 - 8 * k)) & 0xFF);
    }
    // The channel where the two colours differ most gives the position with the least rounding
    // error. From 0000AA to FF5555 that is red, so 802B80 lies at 128 / 255, about 0.502.
    int widest = 0;
    for (int k = 1; k < 3; ++k) {
        if (abs(f[k] - b[k]) > abs(f[widest] - b[widest])) widest = k;
    }
    // Equal colours have no way between them, and the division below would be by zero.
    if (f[widest] == b[widest]) return -1;
    const double t = static_cast<double>(c[widest] - b[widest]) / (f[widest] - b[widest]);
    if (t < 0 || t > 1) return -1;
    constexpr double kSlack = 24;
    // The other channels must agree with that position. For 802B80 green should be about 42.7 and
    // is 43, so it passes; 00AA00 has position 0, where green should be 0 and is 170, so it is
    // refused.
    for (int k = 0; k < 3; ++k) {
        if (std::abs(c[k] - (b[k] + t * (f[k] - b[k]))) > kSlack) return -1;
    }
    return t;
}

}  // namespace

const char* TierName(Tier tier) {
    switch (tier) {
        case Tier::kExact:
            return "exact";
        case Tier::k256:
            return "256";
        case Tier::k16:
            return "16";
    }
    return "?";
}

TerminalPalette DefaultPalette() {
    // xterm's: the 16 ANSI colours, the 6x6x6 cube, 24 greys from 08h by 10.
    static constexpr Pixel kAnsi[16] = {
        {0x00, 0x00, 0x00}, {0xCD, 0x00, 0x00}, {0x00, 0xCD, 0x00}, {0xCD, 0xCD, 0x00},
        {0x00, 0x00, 0xEE}, {0xCD, 0x00, 0xCD}, {0x00, 0xCD, 0xCD}, {0xE5, 0xE5, 0xE5},
        {0x7F, 0x7F, 0x7F}, {0xFF, 0x00, 0x00}, {0x00, 0xFF, 0x00}, {0xFF, 0xFF, 0x00},
        {0x5C, 0x5C, 0xFF}, {0xFF, 0x00, 0xFF}, {0x00, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF}};
    TerminalPalette palette;
    for (int i = 0; i < 16; ++i) palette.entries[i] = kAnsi[i];
    // Red changes slowest and blue fastest: i = 100 has levels 2, 4 and 4, so entry 116 is 87D7D7.
    for (int i = 0; i < 216; ++i) {
        palette.entries[16 + i] = {kCubeLevels[i / 36], kCubeLevels[(i / 6) % 6],
                                   kCubeLevels[i % 6]};
    }
    for (int i = 0; i < 24; ++i) {
        const uint8_t v = static_cast<uint8_t>(8 + 10 * i);
        palette.entries[232 + i] = {v, v, v};
    }
    return palette;
}

TerminalPalette PaletteFromProbe(const std::vector<std::string>& lines) {
    TerminalPalette palette = DefaultPalette();
    for (const std::string& line : lines) {
        unsigned entry = 0;
        char r[8], g[8], b[8];
        // The widths of 7 leave room for the terminator in the 8-byte buffers; HexValue then
        // refuses more than four digits. The bound on entry keeps the array writes below in range.
        if (sscanf(line.c_str(), "osc 4;%u;rgb:%7[0-9a-fA-F]/%7[0-9a-fA-F]/%7[0-9a-fA-F]", &entry,
                   r, g, b) != 4 ||
            entry > 255) {
            continue;
        }
        const int red = HexValue(r), green = HexValue(g), blue = HexValue(b);
        // Checked before the casts, which would turn -1 into FFh.
        if (red < 0 || green < 0 || blue < 0) continue;
        palette.entries[entry] = {static_cast<uint8_t>(red), static_cast<uint8_t>(green),
                                  static_cast<uint8_t>(blue)};
        palette.answered[entry] = true;
    }
    return palette;
}

// Bits 1 and 3 (green and bright) stay, bits 0 and 2 swap: 12 becomes 9, and 6 becomes 3.
int AnsiOfPcColour(int colour) {
    return (colour & 0x0A) | ((colour & 1) << 2) | ((colour & 4) >> 2);
}

// Searches the standard palette, not the terminal's, and a tie keeps the lower entry. AAAAAA gives
// 248, the grey A8A8A8, at distance 12 against 75 for the cube's AFAFAF.
int Nearest256(Pixel colour) {
    const TerminalPalette standard = DefaultPalette();
    int best = 16;
    for (int i = 17; i < 256; ++i) {
        if (Distance(standard.entries[i], colour) < Distance(standard.entries[best], colour)) {
            best = i;
        }
    }
    return best;
}

Pixel Resolve(Tier tier, int pcColour, const TerminalPalette& palette) {
    const Pixel exact = FromRgb(sample_test::RgbOfPcColour(pcColour));
    switch (tier) {
        case Tier::kExact:
            return exact;
        case Tier::k256:
            // The number comes from the standard palette, but the colour seen is what this
            // terminal holds under it.
            return palette.entries[Nearest256(exact)];
        case Tier::k16:
            return palette.entries[AnsiOfPcColour(pcColour)];
    }
    return exact;
}

std::string Comparison::Describe() const {
    std::string text = std::to_string(wrongCells) + " cells wrong";
    for (const std::string& m : messages) text += "\n  " + m;
    for (const auto& [want, shown] : shownFor) {
        // A colour shown only as itself is left out, so the list holds just the colours with
        // something off.
        if (shown.size() == 1 && shown.begin()->first == want) continue;
        text += "\n  colour " + Hex(want) + " shows as";
        for (const auto& [colour, pixels] : shown) {
            text += " " + Hex(colour) + " (" + std::to_string(pixels) + " px)";
        }
    }
    return text;
}

Comparison Compare(const Image& image, const sample_test::TextScreen& expected, Tier tier,
                   const TerminalPalette& palette, std::optional<CellPlace> cursor, Glyphs glyphs,
                   Blinking blinking) {
    Comparison result;
    const int w = image.width / kColumns, h = image.height / kRows;
    // Returning before the cell size is set leaves cellWidth at 0, which also keeps Matches false.
    if (w < 4 || h < 8) {
        result.wrongCells = kRows * kColumns;
        result.messages.push_back("a window of " + std::to_string(image.width) + "x" +
                                  std::to_string(image.height) + " pixels has no 80x25 cells");
        return result;
    }
    result.cellWidth = w;
    result.cellHeight = h;
    // A 730x380 window has 9x15 cells, with 5 pixels of border at the left and 2 at the top.
    const int left = (image.width - w * kColumns) / 2, top = (image.height - h * kRows) / 2;
    for (int row = 1; row <= kRows; ++row) {
        for (int column = 1; column <= kColumns; ++column) {
            if (cursor && cursor->row == row && cursor->column == column) continue;
            const uint8_t glyph = expected.Char(row, column);
            const uint8_t attribute = expected.Attr(row, column);
            // Bit 7 is blink, so the background has only bits 4 to 6: 8Ch is blinking colour 12 on
            // 0.
            const bool blink = (attribute & 0x80) != 0 && blinking == Blinking::kBlinks;
            const uint32_t fg = Resolve(tier, attribute & 0x0F, palette).Packed();
            const uint32_t bg = Resolve(tier, (attribute >> 4) & 0x07, palette).Packed();
            CellPixels cell =
                Sample(image, left + (column - 1) * w, top + (row - 1) * h, w, h, glyph);
            const bool mixes =
                glyphs == Glyphs::kSmoothed && !IsBlank(glyph) && glyph != kFullBlock && fg != bg;
            // A shade may be drawn as one even mix, all of it nearer the
            // background; its mix shows the glyph.
            bool mixed = false;
            if (mixes) {
                // Each mixed pixel counts as the colour it is nearer.
                std::map<uint32_t, int> nearer;
                for (const auto& [colour, count] : cell.counts) {
                    // The two exact colours skip MixOf so that they do not set mixed. A colour
                    // that is no mix keeps its own key and is reported below.
                    const double t = colour == fg || colour == bg ? -1 : MixOf(colour, fg, bg);
                    if (t >= 0) mixed = true;
                    nearer[t < 0 ? colour : (t >= 0.5 ? fg : bg)] += count;
                }
                cell.counts = nearer;
                const double t = MixOf(cell.probe, fg, bg);
                if (t >= 0) cell.probe = t >= 0.5 ? fg : bg;
            }

            const bool fgShows = !IsBlank(glyph);
            const bool bgShows = glyph != kFullBlock;
            std::string fault;
            for (const auto& [colour, count] : cell.counts) {
                // Any pixel not in an expected foreground is booked under the background, so a
                // wrong glyph colour is listed there too.
                const uint32_t want = (fgShows && colour == fg) ? fg : bg;
                result.shownFor[want][colour] += count;
                if ((fgShows && colour == fg) || (bgShows && colour == bg)) continue;
                // A blinking full block caught hidden shows bare background.
                if (blink && !bgShows && colour == bg) continue;
                fault = "shows " + Hex(colour);
            }
            // With equal colours a glyph cannot be told from its background, so shape is not
            // judged.
            if (fault.empty() && fg != bg) {
                const bool hasFg = cell.counts.count(fg) != 0;
                const bool hasBg = cell.counts.count(bg) != 0;
                if (fgShows && bgShows && !hasFg && !blink && !(mixed && IsShade(glyph))) {
                    fault = "no glyph";
                }
                if (fgShows && !bgShows && !hasFg && !blink) fault = "no full block";
                // Both counts exist here, so the at() calls cannot throw. Outside the half blocks
                // and shades, a glyph covering more pixels than its background is taken as
                // reversed; a tie passes.
                if (fgShows && bgShows && hasFg && hasBg) {
                    if (glyph >= kLowerHalf && glyph <= kUpperHalf) {
                        if (cell.probe != fg) fault = "half block the wrong way round";
                    } else if (!IsShade(glyph) && cell.counts.at(fg) > cell.counts.at(bg)) {
                        fault = "glyph and background the wrong way round";
                    }
                }
            }
            if (fault.empty()) continue;
            ++result.wrongCells;
            // Only the messages stop at 12; wrongCells goes on counting.
            if (result.messages.size() < 12) {
                char where[96];
                snprintf(where, sizeof where, "row %d, column %d (glyph %02Xh, attribute %02Xh",
                         row, column, glyph, attribute);
                result.messages.push_back(std::string(where) + ", want fg " + Hex(fg) + " bg " +
                                          Hex(bg) + "): " + fault);
            }
        }
    }
    return result;
}

}  // namespace terminal_test
