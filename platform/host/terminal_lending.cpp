// The terminal handed to a child program and taken back, and the signals
// that end the installer passed on to the child meanwhile.
#include <errno.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>

#include "platform/host/console_screen.h"
#include "platform/host/host_terminal.h"
#include "platform/host/terminal_state.h"

namespace {

// The signals that ask a program to end, which a child holding the lent
// terminal gets too; a crash of ours is no reason to end it.
constexpr int kPassedOnSignals[] = {SIGTERM, SIGHUP, SIGQUIT};
sigset_t gMaskBeforeChild;

bool PassedOn(int signal) {
    for (int passed : kPassedOnSignals) {
        if (signal == passed) return true;
    }
    return false;
}

}  // namespace

// A child that outlives the wait (it ignores the signal) is left to itself.
void EndLentChild(int signal) {
    const pid_t child = gTerminal.child;
    if (child <= 0 || !PassedOn(signal)) return;
    if (kill(child, signal) != 0) return;
    const struct timespec step = {0, 10 * 1000 * 1000};
    for (int waited = 0; waited < 200; ++waited) {
        int status;
        const pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child || (done < 0 && errno != EINTR)) break;
        nanosleep(&step, nullptr);
    }
    gTerminal.child = 0;
}

void LendTerminal() {
    if (!gTerminal.held || gTerminal.lent) return;
    BeginConsoleWork();
    FlushScreen();
    gTerminal.releasing = true;  // the child may be gone before we notice a failure
    RestoreTerminalModes();
    gTerminal.releasing = false;
    gTerminal.lent = 1;
    EndConsoleWork();
}

void BeginChildStart() {
    sigset_t passedOn;
    sigemptyset(&passedOn);
    for (int signal : kPassedOnSignals) sigaddset(&passedOn, signal);
    sigprocmask(SIG_BLOCK, &passedOn, &gMaskBeforeChild);
}

void ChildStarted(int pid) {
    gTerminal.child = pid;
    sigprocmask(SIG_SETMASK, &gMaskBeforeChild, nullptr);
}

void TakeBackTerminal() {
    gTerminal.child = 0;
    if (!gTerminal.held || !gTerminal.lent) return;
    BeginConsoleWork();
    tcsetattr(gTerminal.fd, TCSAFLUSH, &gTerminal.rawModes);
    gTerminal.lent = 0;
    gTerminal.breakCame = 0;  // Ctrl-C while the child ran was the child's
    gTerminal.resized = 1;
    RedrawWholeScreen();
    FlushScreen();
    EndConsoleWork();
}
