// What the host platform's terminal and port code need of the console's
// screen. Everything here does nothing while the console runs headless or
// was never started, except that the model always exists.
#pragma once

// The model (ConsoleVga) and whole-screen changes (TakeWholeScreen: from
// then on the console owns the alternate screen and draws it whole) are
// declared with the console over the model.
#include "platform/terminal/vga_console.h"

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
