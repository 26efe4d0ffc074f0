// The console (platform/console.h) over the VGA model, written once for
// every target that draws from the model: host, windows and the recorder.
// The model is the truth; how a target shows it, and when, is its own.
//
// Each of those targets implements the second half of this header in its
// own console.cpp, with StartConsole, KeyAvailable and GetKey; dos writes
// real video memory and has none of it.
#pragma once

#include <stdint.h>

#include "platform/terminal/vga_model.h"

// What this file gives the target.

// The adapter model the console draws (set up in mode 3 on first use), and
// the model set back to mode 3 for a new start.
VgaState& ConsoleVga();
void ResetConsoleVga();

// One character into the text buffer at the cursor, in the current
// attribute, without the Ctrl-Break check: as WriteChar writes it.
void PutConsoleChar(uint8_t c);

// The attribute the writes take, blink bit and all.
uint8_t CurrentAttribute();
void SetCurrentAttribute(uint8_t attribute);
// The current attribute taken from the cell under the cursor, blink cleared
// (as StartConsole takes it).
void TakeAttributeUnderCursor();

// The rows the console calls changed since the last call (bit 0 is row 1),
// all of them after a scroll or MarkAllRowsChanged.
uint32_t TakeChangedRows();
void MarkAllRowsChanged();

// What each target gives this file.

// Around every console call that changes the model: BeginConsoleCall before
// it, EndConsoleCall after it, which shows the change within a frame.
// CheckConsoleBreak, in the calls that write, acts on a Ctrl-Break noted:
// "^C", a line end and the end of the program.
void BeginConsoleCall();
void EndConsoleCall();
void CheckConsoleBreak();

// A whole-screen change (DAC write, copy to the text buffer, clear) is about
// to be made: from now on the target shows the model whole.
void TakeWholeScreen();

// Until the whole screen is taken a target may write in line with its
// terminal's own output, at the terminal's cursor, as a DOS program writes
// under the prompt: the same writes, glyph by glyph. Each of these does
// nothing once the whole screen is taken, and where the target shows
// nothing in line.
void MirrorGlyph(uint8_t c, uint8_t attribute);
void MirrorCarriageReturn();
void MirrorLineFeed();
void MirrorCursorMove(int columns, int rows);
// The cursor's shape as the model now has it.
void MirrorCursorShape();
