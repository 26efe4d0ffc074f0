/*
 * Edits the model's buffer and cursor in place and sends nothing to a screen. To write a
 * character, call PutCell, then StepCursor, then TextLineFeed if that returned false.
 */
#include "platform/terminal/vga_text.h"

#include <string.h>

namespace {

constexpr uint16_t kRowBytes = kScreenColumns * 2;

void BlankCells(VgaState& vga, uint16_t from, uint8_t attribute) {
    for (uint16_t i = from; i < kTextBufferBytes; i += 2) {
        vga.text[i] = ' ';
        vga.text[i + 1] = attribute;
    }
}

}  // namespace

uint16_t CellOffset(uint8_t column, uint8_t row) {
    // Column 80, row 25 gives (24 * 80 + 79) * 2 = 3998, the last cell.
    return static_cast<uint16_t>(((row - 1) * kScreenColumns + (column - 1)) * 2);
}

void PutCell(VgaState& vga, uint8_t c, uint8_t attribute) {
    uint16_t offset = CellOffset(vga.cursorColumn, vga.cursorRow);
    vga.text[offset] = c;
    vga.text[offset + 1] = attribute;
}

bool StepCursor(VgaState& vga) {
    if (vga.cursorColumn < kScreenColumns) {
        ++vga.cursorColumn;
        return true;
    }
    vga.cursorColumn = 1;
    return false;
}

bool TextLineFeed(VgaState& vga, uint8_t attribute) {
    if (vga.cursorRow < kScreenRows) {
        ++vga.cursorRow;
        return false;
    }
    // Source and destination overlap, which memcpy does not allow; the cursor stays put.
    memmove(vga.text, vga.text + kRowBytes, kTextBufferBytes - kRowBytes);
    BlankCells(vga, kTextBufferBytes - kRowBytes, attribute);
    return true;
}

void ClearText(VgaState& vga, uint8_t attribute) {
    BlankCells(vga, 0, attribute);
    vga.cursorColumn = 1;
    vga.cursorRow = 1;
}

uint8_t WithForeground(uint8_t attribute, uint8_t colour) {
    // Blink comes from the colour alone: 20 on 17h gives 94h, and a later 4 gives 14h.
    return static_cast<uint8_t>((attribute & 0x70) | (colour & 0x0F) | (colour >= 16 ? 0x80 : 0));
}

uint8_t WithBackground(uint8_t attribute, uint8_t colour) {
    // Colour 9 is cut to 1, leaving the blink bit alone.
    return static_cast<uint8_t>((attribute & 0x8F) | ((colour & 0x07) << 4));
}
