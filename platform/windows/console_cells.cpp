#include "platform/windows/console_cells.h"

#include "platform/terminal/colour_tier.h"
#include "platform/terminal/cp437.h"
#include "platform/terminal/renderer.h"

namespace {

// A colour as a 16-colour terminal would show it: the colour itself, or
// black while the DAC holds it below half its brightness.
uint8_t CutColour(const VgaState& vga, uint8_t colour) {
    return AnsiColour(static_cast<uint8_t>(TierColour(vga, colour, ColourTier::k16)));
}

}  // namespace

void ModelCells(const VgaState& vga, CellColours colours,
                CHAR_INFO (&cells)[kScreenRows * kScreenColumns]) {
    for (uint16_t i = 0; i < kScreenRows * kScreenColumns; ++i) {
        uint8_t c = vga.text[i * 2];
        uint8_t attribute = vga.text[i * 2 + 1];
        uint8_t fg = attribute & 0x0F;
        uint8_t bg = (attribute >> 4) & 0x07;  // bit 7 is blink, not a bright background
        if (colours == CellColours::kCut) {
            fg = CutColour(vga, fg);
            bg = CutColour(vga, bg);
        }
        uint32_t glyph = Cp437Glyph(c);
        cells[i].Char.UnicodeChar = static_cast<WCHAR>(glyph);
        cells[i].Attributes = static_cast<WORD>(bg << 4 | fg);
    }
}

void ModelColourTable(const VgaState& vga, COLORREF (&table)[16]) {
    for (uint8_t c = 0; c < 16; ++c) {
        uint32_t rgb = TextColourRgb(vga, c);
        table[c] = RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
    }
}
