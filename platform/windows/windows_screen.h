// What the windows console's parts share of the screen. Everything here does
// nothing while the console was never started, except that the model always
// exists.
#pragma once

#include "platform/terminal/vga_model.h"

// The adapter model the console draws (set up in mode 3 on first use).
VgaState& ConsoleVga();

// True while the console is shown: time then runs at the retrace's pace.
bool ConsoleShown();

// Sends what changed on the screen, now.
void FlushScreen();

// The console's content is lost (resized, drawn over by a child): the next
// flush draws all of it.
void RedrawWholeScreen();

// A whole-screen change (DAC write, copy to the text buffer, clear): from
// now on the console shows a screen of its own, drawn whole.
void TakeWholeScreen();
