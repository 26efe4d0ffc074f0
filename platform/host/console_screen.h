// What the host platform's terminal and port code need of the console's
// screen. Everything here does nothing while the console runs headless or
// was never started, except that the model always exists.
#pragma once

#include "platform/terminal/vga_model.h"

// The adapter model the console draws (set up in mode 3 on first use).
VgaState& ConsoleVga();

// Sends what changed on the screen since the last time, now.
void FlushScreen();

// Around changes of the screen made outside the console's own calls (the
// DAC through the ports, the terminal's hand-overs): the frame timer then
// draws nothing half changed. They nest.
void BeginConsoleWork();
void EndConsoleWork();

// The terminal's content is lost (resize, a child program drew on it): the
// next flush draws everything again, on the alternate screen when the
// whole screen had been taken.
void RedrawWholeScreen();

// A whole-screen change (DAC write, copy to the text buffer, clear): from
// now on the console owns the alternate screen and draws it whole.
void TakeWholeScreen();
