// The installer's 80x25 text screen as the end-to-end tests see it: a text
// buffer (character and attribute per cell) built from what the installer is
// meant to show, compared with what a terminal emulator shows, and read back
// from one.
//
// A terminal shows colours, not attributes. They are mapped back to the 16 PC
// colours through the VGA's default DAC; a colour that is none of them (a
// fade under way, a wrong value) is no match. A colour that cannot be seen
// (the foreground of a blank, the background of a full block) is not
// compared: the installer is free not to send it.
#pragma once

#include <stdint.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "tests/harness/pty_harness.h"

namespace sample_test {

constexpr int kRows = 25;
constexpr int kColumns = 80;

// Attributes: foreground in bits 0-3, background in 4-6, blink in 7.
constexpr uint8_t Attribute(int foreground, int background) {
    return static_cast<uint8_t>((foreground & 0x0F) | ((foreground & 0x10) << 3) |
                                ((background & 0x07) << 4));
}

// Rows and columns count from 1, columns first where a place is given.
struct TextScreen {
    std::array<uint8_t, kRows * kColumns * 2> bytes{};

    uint8_t Char(int row, int column) const { return bytes[Offset(row, column)]; }
    uint8_t Attr(int row, int column) const { return bytes[Offset(row, column) + 1]; }
    void Set(int column, int row, uint8_t character, uint8_t attribute);
    // CP437 bytes from the place on, one cell each, along the row.
    void Put(int column, int row, std::string_view cp437, uint8_t attribute);
    void Fill(int column, int row, int count, uint8_t character, uint8_t attribute);

    static size_t Offset(int row, int column) {
        return static_cast<size_t>(((row - 1) * kColumns + (column - 1)) * 2);
    }
};

// The PC colour (0..15) a terminal colour shows, -1 for none of them.
int PcColourOf(qemtest::Rgb rgb);
qemtest::Rgb RgbOfPcColour(int colour);

// The background screen with the art `art` (a 4000-byte screen, only its
// picture cells are used) under the fixed layout: stage labels, red lamps,
// the '>' markers and the blank areas the stages write into.
TextScreen BackgroundWithArt(const TextScreen& art);

// One message per cell the terminal shows otherwise than `expected`, within
// the terminal's size; at most `limit` of them.
std::vector<std::string> Differences(const qemtest::Screen& shown, const TextScreen& expected,
                                     size_t limit = 12);
std::string Describe(const std::vector<std::string>& differences);

// `count` cells of a row from `column` on, as CP437 glyphs ('?' where the
// terminal shows something CP437 lacks).
std::string TextAt(const qemtest::Screen& shown, int column, int row, int count);

// The text buffer a terminal shows: the CP437 glyph, the visible colours
// mapped back to PC colours and the blink bit from blinking. A colour that
// cannot be seen is taken as the nearest PC colour. `problems` gets a message
// per cell that no text buffer could show (a glyph CP437 lacks, a visible
// colour that is no PC colour).
TextScreen TextScreenOf(const qemtest::Screen& shown, std::vector<std::string>& problems);

}  // namespace sample_test
