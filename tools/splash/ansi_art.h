// Interprets ANSI art into text-mode cells the way DOS art viewers show it:
// CP437 bytes drawn as glyphs, CR and LF, tab stops every 8 columns, the
// cursor moves (CUU, CUD, CUF, CUB, CUP/HVP, save and restore), erase in
// display and line, and SGR colours with bold as the bright foreground. SGR 5
// (blink) sets the attribute's top bit, which a screen with ice colours shows
// as a bright background. Writing past the last column goes on at the start of
// the next row at once, as the DOS console does. The first 1Ah ends the art.
//
// Plain data and procedures without the standard library, so that the
// release's viewer shares it with the splash-screen tools.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace ansi_art {

constexpr uint8_t kDefaultAttribute = 0x07;
constexpr uint16_t kMaxColumns = 80;

// Cells row by row, each a character byte then an attribute byte, as the
// text buffer holds them. Decode fills every cell with a blank in attribute
// 07h before it starts.
struct Canvas {
    uint8_t* cells;
    uint16_t columns;  // where the art wraps, 1..kMaxColumns
    uint16_t rows;
};

enum class Stop : uint8_t {
    kEnd,       // all bytes read, or the end-of-file mark 1Ah
    kOverflow,  // a character would go below the canvas's last row
};

struct Result {
    Stop stop;
    uint16_t rowsUsed;  // rows up to the lowest one written into
    size_t offset;      // for kOverflow: the byte that would not fit
    uint16_t row;       // for kOverflow: where it would have gone, 0-based
    uint16_t column;
};

Result Decode(const uint8_t* data, size_t size, Canvas& canvas);

// The SAUCE record that art tools append behind the art (128 bytes at the end
// of the file, perhaps preceded by a comment block and an end-of-file mark).
struct Sauce {
    bool present;
    uint8_t dataType;  // 1: character art
    uint8_t fileType;  // with dataType 1: 0 ASCII, 1 ANSI, ...
    uint16_t width;    // TInfo1: columns, 0 when not given
    uint16_t height;   // TInfo2: rows, 0 when not given
    uint8_t flags;     // bit 0: ice colours (blink bit means bright background)
    size_t artBytes;   // how many leading bytes are art (before EOF mark, comments, record)
};

constexpr uint8_t kSauceIceColours = 0x01;
constexpr size_t kSauceBytes = 128;

Sauce ReadSauce(const uint8_t* data, size_t size);

}  // namespace ansi_art
