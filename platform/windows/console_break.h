// Ctrl-C and Ctrl-Break as the console's control handler sees them: noted on
// the handler's own thread, acted on by the console at its next key read or
// write.
#pragma once

#include <windows.h>

// Installs the handler, after undoing what a parent may have left (a parent
// that ignores Ctrl-C passes that on to its children).
void WatchConsoleBreaks();

// True once after each Ctrl-C or Ctrl-Break.
bool TakeConsoleBreak();

// Signalled while a break is noted and not yet taken, so that a key wait
// ends at once.
HANDLE ConsoleBreakEvent();
