// The VGA model as console character cells: CP437 pictures as Unicode, the
// attribute byte as the console's (the same bit order of colours). The
// console has no blink, so a blinking cell stands steady in its colours.
#pragma once

#include <windows.h>

#include "platform/terminal/vga_model.h"

// How the 16 colours reach the screen: through a colour table set from the
// DAC, or, where the console keeps colours of its own, as those colours
// with a colour the DAC has dimmed below half shown black (a fade then
// becomes a cut at its middle step).
enum class CellColours : uint8_t { kTable, kCut };

void ModelCells(const VgaState& vga, CellColours colours,
                CHAR_INFO (&cells)[kScreenRows * kScreenColumns]);

// The console's colour table (COLORREF, 0x00BBGGRR) for the DAC as it is.
void ModelColourTable(const VgaState& vga, COLORREF (&table)[16]);
