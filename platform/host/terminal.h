// The controlling terminal as the host console drives it: /dev/tty in raw
// mode, its size, its input, and its restoration however the program ends.
// platform/host/host_terminal.h has the hand-over calls the rest of the host
// platform uses; this is the console's side. The start-up and the input and
// output are in terminal.cpp, the restore in terminal_restore.cpp.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Opens /dev/tty, keeps its modes, switches it to raw input (Ctrl-C still
// raises SIGINT, Ctrl-Z suspends nothing) and installs the signal handlers
// that give it back. False, with errno set, when there is no terminal.
bool OpenTerminal();

// Sends all of the bytes; a terminal that takes them no more ends the
// program with the failure report, except while the terminal is being given
// back, when failures are ignored.
void WriteTerminal(const char* bytes, size_t count);
// Sends the bytes whatever the state, ignoring failures: for the last words
// after the terminal has been given back.
void WriteTerminalAfterRelease(const char* bytes, size_t count);

// Waits up to `millis` for input and reads what there is, at most `cap`
// bytes; 0 when nothing came (or a signal cut the wait short). A terminal
// that has gone away ends the program with the failure report.
size_t ReadTerminal(uint8_t* bytes, size_t cap, int millis);

// Rows and columns; 25 x 80 when the terminal does not say.
void TerminalSize(uint16_t& rows, uint16_t& cols);

// Asks the terminal where its cursor is (1-based), when `askCursorStyle`
// its cursor style (DECRQSS " q") and blinking (DECRQM mode 12), and when
// `askPalette` its 16 palette entries (OSC 4), in one round trip: the
// cursor report comes after the other answers of a terminal that has them,
// so they cost no extra wait. False when the cursor report does not come
// in time; `paletteAnswered` tells whether any entry was reported. Input
// that arrives meanwhile is kept for ReadTerminal. From then on every way
// out puts back the cursor style and blinking as reported, or the default
// style (DECSCUSR 0) where the terminal did not say.
bool QueryTerminalStart(bool askPalette, bool askCursorStyle, uint16_t& row, uint16_t& col,
                        bool& paletteAnswered);

// From now on the terminal's palette is put back, on every way out and
// before the terminal is lent, once the alternate screen has been taken:
// each entry as the start-up query reported it (those not reported, or
// all, to the terminal's defaults, OSC 104), or on the Linux console the
// console's own palette (OSC R).
void PutBackPaletteOnLeaving(bool linuxConsole);

// The alternate screen: the restore sequences leave it while it may be on,
// and then end the normal screen's open line when `closeLineOnLeaving`.
void EnterAlternateScreen(bool closeLineOnLeaving);

// True once after each change of the terminal's size.
bool TakeTerminalResize();
// True when Ctrl-C (SIGINT) came since the last call.
bool TakeTerminalBreak();

// True while the console may draw: the terminal is held and not lent.
bool TerminalDrawable();
