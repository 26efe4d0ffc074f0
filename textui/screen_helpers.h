// Small routines through which the stages draw: cursor shapes, status
// lamps, colour pairs, messages with each word's first letter highlighted,
// and texts padded or cut to a fixed width. All of them work at the
// console's cursor in its current attribute and restore neither.
#pragma once

#include <stdint.h>

#include "platform/short_string.h"

constexpr uint8_t kCursorBlock = 0;      // overwrite mode of the line editor
constexpr uint8_t kCursorUnderline = 1;  // insert mode, and the normal cursor
constexpr uint8_t kCursorHidden = 2;
constexpr uint8_t kCursorLowerHalf = 3;

// The status lamps' glyph and the line editor's mask glyph (a small filled
// square in code page 437).
constexpr uint8_t kLampGlyph = 254;

// kind 0..3, as the constants above.
void SetCursorShape(uint8_t kind);

// Draws the lamp glyph at the place in the colours; the cursor ends one cell
// right of it with those colours current.
void ShowLamp(uint8_t column, uint8_t row, uint8_t foreground, uint8_t background);

void SetColours(uint8_t foreground, uint8_t background);

// Writes the text with the first character and every character after a blank
// in colour + 8, the rest in colour. No line end.
void WriteHighlighted(const ShortString& text, int16_t colour);

// The text padded on the right with `fill` to exactly `width` characters, or
// cut to its first `width`. A width outside 0..255 is taken as the nearer
// end of that range, since no short string can be longer.
ShortString PadText(const ShortString& text, uint8_t fill, int16_t width);
