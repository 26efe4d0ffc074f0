// Text output on the VGA model as the BIOS teletype writes it: cells, line
// feeds with scrolling, clearing, and the attribute the writes take. What a
// console shows of these changes, and when, is its own.
#pragma once

#include <stdint.h>

#include "platform/terminal/vga_model.h"

// Where a cell (columns and rows from 1) starts in the text buffer.
uint16_t CellOffset(uint8_t column, uint8_t row);

// `c` in `attribute` at the cursor; the cursor stays.
void PutCell(VgaState& vga, uint8_t c, uint8_t attribute);

// The cursor one column on. False when it stood in the last column: it is
// back in column 1 and a line feed is due.
bool StepCursor(VgaState& vga);

// The cursor one row down; on the bottom row the text scrolls up a row
// instead, the new row blank in `attribute`. True when it scrolled.
bool TextLineFeed(VgaState& vga, uint8_t attribute);

// Every cell blank in `attribute`, the cursor at the top left.
void ClearText(VgaState& vga, uint8_t attribute);

// An attribute with a new foreground (16 and above: 0..15 blinking) or
// background colour, the rest of it kept.
uint8_t WithForeground(uint8_t attribute, uint8_t colour);
uint8_t WithBackground(uint8_t attribute, uint8_t colour);
