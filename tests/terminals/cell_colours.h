// A terminal window's picture held against the text screen it should show,
// cell by cell: the colour each cell's glyph is drawn in and the colour
// around it, as the colour tier in use resolves the cell's attribute.
//
// The window is 80x25 cells of a fixed-size bitmap font with a border of a
// few pixels at most, so the cell size is the window's size divided by the
// cells, and the border what is left over, split evenly.
//
// In each cell the pixels take at most two colours: the background and the
// glyph's. A blank shows only its background, a full block only its
// foreground, and any other glyph both (one, where they are equal). Which
// of two colours is which is told by where the glyph has its pixels: a half
// block by a pixel in its half, a shade by nothing (either way round looks
// alike), any other glyph by covering less than the background does.
//
// Tolerances: a blinking cell may be caught with its glyph hidden, so its
// foreground may be missing (unless the terminal is to show it steady); the cell under a shown
// cursor is not compared (the cursor is drawn in colours of the terminal's own). A terminal that
// draws only smoothed outline fonts (kitty, alacritty) may give a glyph's
// edges colours between its two: there a pixel may be any mix of the two,
// and counts as the one it is nearer; blanks and full blocks stay exact.
#pragma once

#include <stdint.h>

#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/sample/pc_screen.h"
#include "tests/terminals/xwd_image.h"

namespace terminal_test {

// How a PC text colour reaches the screen.
enum class Tier {
    kExact,  // its DAC colour, by 24-bit SGR or by the terminal's palette set to it
    k256,    // the nearest colour of the 6x6x6 cube and the grey ramp
    k16,     // the terminal's own ANSI colour for it
};
const char* TierName(Tier tier);

// The terminal's palette as it answered OSC 4; entries it did not answer
// are xterm's defaults.
struct TerminalPalette {
    std::array<Pixel, 256> entries;
    std::array<bool, 256> answered{};
};
TerminalPalette DefaultPalette();
// From a probe's lines ("osc 4;N;rgb:RRRR/GGGG/BBBB").
TerminalPalette PaletteFromProbe(const std::vector<std::string>& lines);

// The ANSI colour number for a PC colour: red and blue change places.
int AnsiOfPcColour(int colour);
// The entry 16..255 nearest to a colour.
int Nearest256(Pixel colour);
Pixel Resolve(Tier tier, int pcColour, const TerminalPalette& palette);

struct CellPlace {
    int row, column;
};

struct Comparison {
    int cellWidth = 0, cellHeight = 0;
    int wrongCells = 0;
    std::vector<std::string> messages;  // the first few wrong cells
    // For each colour the screen should show, the colours its cells show
    // with how many pixels: one entry each when no cell is off.
    std::map<uint32_t, std::map<uint32_t, long>> shownFor;

    bool Matches() const { return cellWidth > 0 && wrongCells == 0; }
    std::string Describe() const;
};

enum class Glyphs { kBitmap, kSmoothed };
// Whether blinking cells blink, or stand steady in their colours (where the
// installer sends no blink, as in rxvt-unicode, which shows SGR 5 as a
// bright background): then they are held to their glyph as any other.
enum class Blinking { kBlinks, kSteady };

Comparison Compare(const Image& image, const sample_test::TextScreen& expected, Tier tier,
                   const TerminalPalette& palette, std::optional<CellPlace> cursor,
                   Glyphs glyphs = Glyphs::kBitmap, Blinking blinking = Blinking::kBlinks);

}  // namespace terminal_test
