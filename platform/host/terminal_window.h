// A terminal window of the installer's own, for a start without a terminal
// (a double-click in a file manager) while a display is there: the
// installer runs again inside an 80x25 terminal emulator, in the same
// directory and with the same arguments, and ends with that run's exit
// code. Elsewhere, and with `--no-window`, nothing changes: the console
// starts, or fails for want of a terminal, as it always has.
#pragma once

// Called first thing in main. Returns when the installer is to run in this
// process: it has a terminal, no display is there, `--no-window` was given,
// or no terminal emulator could be started; and inside the window, in the
// child that runs the installer while the process the emulator started
// waits to report how it ended. Otherwise the run inside the window has
// ended, and so does this process, with its exit code.
void MoveIntoTerminalWindow(int argc, char** argv);
