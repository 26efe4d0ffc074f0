// What the windows console's parts share of the screen. Everything here does
// nothing while the console was never started, except that the model always
// exists.
#pragma once

// The model (ConsoleVga) and whole-screen changes (TakeWholeScreen: from
// then on the console shows a screen of its own, drawn whole) are declared
// with the console over the model.
#include "platform/terminal/vga_console.h"

// True while the console is shown: time then runs at the retrace's pace.
bool ConsoleShown();

// Sends what changed on the screen, now.
void FlushScreen();

// The console's content is lost (resized, drawn over by a child): the next
// flush draws all of it.
void RedrawWholeScreen();
