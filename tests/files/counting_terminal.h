#pragma once

// What ReleaseTerminal writes to standard output in the tests.
constexpr char kReleaseMark[] = "[released]";

extern int gTerminalLent;
extern int gTerminalTakenBack;
