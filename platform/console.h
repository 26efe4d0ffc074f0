// The PC text console, BIOS keyboard and VGA adapter as the installer uses
// them. Columns 1..80, rows 1..25 from the top left; colours are the 16 PC
// text colours. Every target implements every function here with the same
// meaning: dos on the hardware; host, windows and the recorder over the VGA
// model (platform/terminal/vga_console.cpp), which stands in for it.
//
// Contract shared by every implementation:
// - Every write goes straight into the 80x25 text buffer at the cursor in the
//   current attribute and advances the cursor; after column 80 it goes on at
//   column 1 of the next row, and leaving row 25 scrolls the screen up one
//   row, the new row blank in the current attribute. Of the control codes
//   only 13 (carriage return: to column 1) and 10 (line feed: one row down,
//   same column) move the cursor; every other code is written as its glyph.
// - Ctrl-Break is noted as soon as it happens. The next key read
//   (KeyAvailable, GetKey) or console write prints "^C" and a line end and
//   ends the program with exit code 255.
// - A console write that cannot be carried out ends the program with the
//   failure report (failure.h).
#pragma once

#include <stdint.h>

#include "platform/short_string.h"

constexpr uint8_t kScreenColumns = 80;
constexpr uint8_t kScreenRows = 25;
constexpr uint16_t kTextBufferBytes = 4000;

// Takes over the console: keeps the current text mode (80x25 colour) and takes
// the current attribute from the cell under the cursor, blink cleared.
void StartConsole();

// A position off the screen leaves the cursor where it is.
void MoveCursor(uint8_t column, uint8_t row);
uint8_t CursorColumn();
uint8_t CursorRow();

// Colour 16 or more keeps its low four bits and sets the blink bit.
void SetForeground(uint8_t colour);
void SetBackground(uint8_t colour);

void WriteChar(uint8_t c);
void WriteText(const ShortString& text);
void WriteText(const char* text);
// Carriage return then line feed.
void WriteLineEnd();
// Every cell blank in the current attribute; cursor to column 1, row 1.
void ClearScreen();

// True while a key waits or the scan code of an extended key is pending. On
// the host a call with nothing waiting sleeps briefly, so wait loops that
// poll it never spin a core.
bool KeyAvailable();
// Waits for a key; an extended key gives 0 and leaves its scan code pending
// for the next call, which returns it at once.
uint8_t GetKey();

// BIOS cursor shape: start and end scan line; a start with bit 5 set hides it.
void SetCursorLines(uint8_t start, uint8_t end);

// The text buffer: 4000 bytes, 80x25 cells row by row, each a character byte
// then its attribute byte. The copy moves neither the cursor nor the
// current attribute.
void CopyToTextBuffer(const uint8_t* image);
uint8_t ReadTextBuffer(uint16_t offset);
