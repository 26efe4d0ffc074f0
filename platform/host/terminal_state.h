// The controlling terminal's state, shared by the files that drive it: the
// start-up and its input and output (terminal.cpp), the signals and the
// restore (terminal_restore.cpp) and the hand-over to a child
// (terminal_lending.cpp). The signal handlers read it, so the flags are only
// ever set whole. Nothing outside those files includes this.
#pragma once

#include <signal.h>
#include <stddef.h>
#include <termios.h>

struct HeldTerminal {
    volatile sig_atomic_t fd = -1;
    volatile sig_atomic_t held;       // raw mode is on and ours to undo
    volatile sig_atomic_t lent;       // a child program has the terminal
    volatile sig_atomic_t child;      // its process id, once it is known
    volatile sig_atomic_t alternate;  // the alternate screen may be on
    volatile sig_atomic_t closeLine;  // the normal screen's cursor is mid-line
    volatile sig_atomic_t resized;
    volatile sig_atomic_t breakCame;  // Ctrl-C (SIGINT)
    bool releasing;                   // write failures are ignored while giving back
    struct termios savedModes;
    struct termios rawModes;
    // The terminal's palette as found, as bytes that set it back, and
    // whether it may have been changed since it was last put back.
    char paletteBack[1200];
    volatile sig_atomic_t paletteBackLength;
    volatile sig_atomic_t paletteChanged;
    // The cursor style and blinking as found, as bytes that set them back;
    // empty until the start-up query, or when the terminal did not say, and
    // the default style is sent instead.
    char cursorBack[32];
    volatile sig_atomic_t cursorBackLength;
};

extern HeldTerminal gTerminal;

// Async-signal-safe: write(2) in a loop, through EINTR and EAGAIN.
bool WriteFully(int fd, const char* bytes, size_t count);

// Async-signal-safe: gives the terminal back its modes, screen, cursor and
// palette as they were found.
void RestoreTerminalModes();

// The handlers that give the terminal back however the program ends, and
// those that note Ctrl-C and resizes (terminal_restore.cpp).
void InstallTerminalHandlers();
void UninstallTerminalHandlers();

// Async-signal-safe: a signal that ends the installer while a child holds
// the lent terminal is passed on to the child, which is given a moment to
// end (terminal_lending.cpp).
void EndLentChild(int signal);
