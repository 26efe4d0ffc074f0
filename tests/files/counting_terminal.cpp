// The terminal hand-over, counted: the tests check that a launch lends the
// terminal and takes it back, and that the failure report comes after the
// terminal is released (the release leaves a mark on standard output).
#include "tests/files/counting_terminal.h"

#include <unistd.h>

#include "platform/host/host_terminal.h"

int gTerminalLent;
int gTerminalTakenBack;

void ReleaseTerminal() {
    ssize_t ignored = write(STDOUT_FILENO, kReleaseMark, sizeof kReleaseMark - 1);
    (void)ignored;
}

void LendTerminal() {
    ++gTerminalLent;
}
void TakeBackTerminal() {
    ++gTerminalTakenBack;
}
void BeginChildStart() {}
void ChildStarted(int) {}
