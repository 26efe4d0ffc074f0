// The terminal given back however the program ends: the signals that would
// leave it raw, the restore they and every other way out run, and the
// notes of Ctrl-C and resizes. Signal-safe calls only in the handlers: a
// precomputed string and tcsetattr, then the signal re-raised.
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include "platform/host/console_screen.h"
#include "platform/host/frame_timing.h"
#include "platform/host/host_terminal.h"
#include "platform/host/terminal.h"
#include "platform/host/terminal_state.h"

HeldTerminal gTerminal;

namespace {

// What gives the terminal back its normal state: one of these, the cursor
// style as found (gTerminal.cursorBack), then autowrap. Leaving the
// alternate screen restores the pen saved on entry, so the pen is reset
// after it.
constexpr char kRestoreModes[] = "\x1b[0m\x1b[?25h";
constexpr char kRestoreFromAlternate[] = "\x1b[?1049l\x1b[0m\x1b[?25h";
constexpr char kRestoreFromAlternateClosingLine[] = "\x1b[?1049l\r\n\x1b[0m\x1b[?25h";
constexpr char kRestoreAutowrap[] = "\x1b[?7h";
// The terminal's default cursor style, for a terminal that did not say
// which it had.
constexpr char kDefaultCursorStyle[] = "\x1b[0 q";
constexpr char kEnterAlternate[] = "\x1b[0m\x1b[?1049h\x1b[?7l";

// Default-terminating signals that would leave the terminal raw, and the
// dispositions they had. SIGINT and SIGWINCH are noted, not fatal.
constexpr int kFatalSignals[] = {SIGTERM, SIGHUP,  SIGQUIT, SIGPIPE,   SIGALRM, SIGUSR1,
                                 SIGUSR2, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGSEGV,
                                 SIGBUS,  SIGFPE,  SIGILL,  SIGABRT,   SIGTRAP, SIGSYS};
constexpr int kSignalSlots = 65;
struct sigaction gPrevious[kSignalSlots];
bool gInstalled[kSignalSlots];

// Room to run the handlers after a stack overflow.
alignas(16) char gSignalStack[64 * 1024];

}  // namespace

bool WriteFully(int fd, const char* bytes, size_t count) {
    while (count > 0) {
        ssize_t n = write(fd, bytes, count);
        if (n > 0) {
            bytes += n;
            count -= static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            struct pollfd p = {fd, POLLOUT, 0};
            poll(&p, 1, 100);
        } else {
            return false;
        }
    }
    return true;
}

void RestoreTerminalModes() {
    int fd = gTerminal.fd;
    if (gTerminal.paletteChanged) {
        WriteFully(fd, gTerminal.paletteBack, static_cast<size_t>(gTerminal.paletteBackLength));
        gTerminal.paletteChanged = 0;
    }
    if (gTerminal.alternate && gTerminal.closeLine) {
        WriteFully(fd, kRestoreFromAlternateClosingLine,
                   sizeof kRestoreFromAlternateClosingLine - 1);
        gTerminal.closeLine = 0;
    } else if (gTerminal.alternate) {
        WriteFully(fd, kRestoreFromAlternate, sizeof kRestoreFromAlternate - 1);
    } else {
        WriteFully(fd, kRestoreModes, sizeof kRestoreModes - 1);
    }
    if (gTerminal.cursorBackLength > 0) {
        WriteFully(fd, gTerminal.cursorBack, static_cast<size_t>(gTerminal.cursorBackLength));
    } else {
        WriteFully(fd, kDefaultCursorStyle, sizeof kDefaultCursorStyle - 1);
    }
    WriteFully(fd, kRestoreAutowrap, sizeof kRestoreAutowrap - 1);
    gTerminal.alternate = 0;
    tcsetattr(fd, TCSAFLUSH, &gTerminal.savedModes);
}

namespace {

void OnSignal(int signal, siginfo_t* info, void* context) {
    int savedErrno = errno;
    if (signal == SIGINT) {
        gTerminal.breakCame = 1;
    } else if (signal == SIGWINCH) {
        gTerminal.resized = 1;
    } else {
        // Not held any more before the modes go back: a frame that the
        // frame timer's signal would send in between must not be drawn.
        const bool held = gTerminal.held && !gTerminal.lent;
        gTerminal.held = 0;
        if (held) RestoreTerminalModes();
        if (gTerminal.lent) EndLentChild(signal);
        // Hand on to whoever handled it before us (a sanitizer's report),
        // else die of the signal as if we had never caught it.
        const struct sigaction& previous = gPrevious[signal];
        if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr) {
            sigaction(signal, &previous, nullptr);
            previous.sa_sigaction(signal, info, context);
        } else if ((previous.sa_flags & SA_SIGINFO) == 0 && previous.sa_handler != SIG_DFL &&
                   previous.sa_handler != SIG_IGN) {
            sigaction(signal, &previous, nullptr);
            previous.sa_handler(signal);
        }
        ::signal(signal, SIG_DFL);
        raise(signal);  // delivered as the handler returns
    }
    errno = savedErrno;
}

void Install(int signal) {
    struct sigaction previous;
    if (sigaction(signal, nullptr, &previous) != 0) return;
    // An ignored signal stays ignored (nohup's SIGHUP, say).
    if ((previous.sa_flags & SA_SIGINFO) == 0 && previous.sa_handler == SIG_IGN) return;
    struct sigaction action = {};
    action.sa_sigaction = OnSignal;
    // Other code's blocking calls carry on; the console's own waits (poll,
    // clock_nanosleep) are cut short by a signal all the same.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
    sigemptyset(&action.sa_mask);
    if (sigaction(signal, &action, nullptr) != 0) return;
    gPrevious[signal] = previous;
    gInstalled[signal] = true;
}

}  // namespace

void InstallTerminalHandlers() {
    stack_t current;
    if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) != 0) {
        stack_t ours = {};
        ours.ss_sp = gSignalStack;
        ours.ss_size = sizeof gSignalStack;
        sigaltstack(&ours, nullptr);
    }
    for (int signal : kFatalSignals) Install(signal);
    Install(SIGINT);
    Install(SIGWINCH);
    MakeFrameTimer();
}

void UninstallTerminalHandlers() {
    DeleteFrameTimer();
    for (int signal = 0; signal < kSignalSlots; ++signal) {
        if (!gInstalled[signal]) continue;
        sigaction(signal, &gPrevious[signal], nullptr);
        gInstalled[signal] = false;
    }
}

void EnterAlternateScreen(bool closeLineOnLeaving) {
    gTerminal.closeLine = closeLineOnLeaving ? 1 : 0;
    gTerminal.alternate = 1;  // before the bytes go out, so a signal mid-way leaves it too
    // The palette is set only on the alternate screen, from now on.
    if (gTerminal.paletteBackLength > 0) gTerminal.paletteChanged = 1;
    WriteTerminal(kEnterAlternate, sizeof kEnterAlternate - 1);
}

bool TakeTerminalResize() {
    if (!gTerminal.resized) return false;
    gTerminal.resized = 0;
    return true;
}

bool TakeTerminalBreak() {
    if (!gTerminal.breakCame) return false;
    gTerminal.breakCame = 0;
    return true;
}

bool TerminalDrawable() {
    return gTerminal.held && !gTerminal.lent;
}

void ReleaseTerminal() {
    if (!gTerminal.held || gTerminal.releasing) return;
    BeginConsoleWork();
    gTerminal.releasing = true;
    if (!gTerminal.lent) FlushScreen();
    if (!gTerminal.lent) RestoreTerminalModes();
    gTerminal.held = 0;
    gTerminal.lent = 0;
    UninstallTerminalHandlers();
    gTerminal.releasing = false;
    EndConsoleWork();
}
