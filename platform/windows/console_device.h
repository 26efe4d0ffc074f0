// The console itself, under the windows console's model: its handles and
// modes, the way it is drawn on (chosen at start), the text written in line
// with the shell's own before the whole screen is taken, and the screen of
// its own from the first whole-screen change on.
#pragma once

#include <stdint.h>
#include <windows.h>

#include "platform/terminal/vga_model.h"
#include "platform/windows/console_choices.h"

// Opens the console (CONIN$, CONOUT$: the console itself, wherever standard
// handles point), saves its modes, chooses how to draw and watches for
// breaks. Gives the cursor as a screen position (the window's top left is
// 1,1; clamped to the screen) and the console's current attribute. False
// when there is no console.
bool OpenConsoleDevice(uint8_t& column, uint8_t& row, uint8_t& attribute);
bool ConsoleDeviceOpen();
ConsoleOutput ConsoleDeviceOutput();

// In line: at the console's own cursor, scrolling its buffer as it goes.
void InlineText(const WCHAR* text, DWORD length, uint8_t attribute);
void InlineCarriageReturn();
void InlineLineFeed();  // one row down, same column
void InlineMove(int columns, int rows);
void InlineCursorShape(bool shown, bool underline);

// The whole screen: the console's own 80x25, made current from the model.
void DrawWholeScreen(const VgaState& vga);
// What the console shows is unknown (resized, drawn over): the next draw
// draws everything.
void ForgetDrawnScreen();

HANDLE ConsoleInputHandle();

// The console given back from the control handler's thread as the window
// closes: what is unsent stays unsent.
void GiveBackConsoleAtClose();

// The text a program leaves on the console after giving it back ("^C").
void WriteAfterRelease(const char* text);
