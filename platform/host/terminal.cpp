#include "platform/host/terminal.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "platform/failure.h"
#include "platform/host/console_screen.h"
#include "platform/host/host_places.h"
#include "platform/host/host_terminal.h"
#include "platform/host/terminal_answers.h"

namespace {

// What gives the terminal back its normal state: one of these, the cursor
// style as found (gCursorBack), then autowrap. Leaving the alternate screen
// restores the pen saved on entry, so the pen is reset after it.
constexpr char kRestoreModes[] = "\x1b[0m\x1b[?25h";
constexpr char kRestoreFromAlternate[] = "\x1b[?1049l\x1b[0m\x1b[?25h";
constexpr char kRestoreFromAlternateClosingLine[] = "\x1b[?1049l\r\n\x1b[0m\x1b[?25h";
constexpr char kRestoreAutowrap[] = "\x1b[?7h";
// The terminal's default cursor style, for a terminal that did not say
// which it had.
constexpr char kDefaultCursorStyle[] = "\x1b[0 q";
constexpr char kEnterAlternate[] = "\x1b[0m\x1b[?1049h\x1b[?7l";

// The signal handlers read these, so they are only ever set whole.
volatile sig_atomic_t gFd = -1;
volatile sig_atomic_t gHeld = 0;       // raw mode is on and ours to undo
volatile sig_atomic_t gLent = 0;       // a child program has the terminal
volatile sig_atomic_t gChild = 0;      // its process id, once it is known
volatile sig_atomic_t gAlternate = 0;  // the alternate screen may be on
volatile sig_atomic_t gCloseLine = 0;  // the normal screen's cursor is mid-line
volatile sig_atomic_t gResized = 0;
volatile sig_atomic_t gBreak = 0;
struct termios gSavedModes;
struct termios gRawModes;

bool gReleasing = false;  // write failures are ignored while giving back

// The terminal's palette as found, as bytes that set it back, and whether
// it may have been changed since it was last put back.
char gPaletteBack[1200];
volatile sig_atomic_t gPaletteBackLength = 0;
volatile sig_atomic_t gPaletteChanged = 0;
// What the start-up query's answers said.
TerminalAnswers gAnswers;

// The cursor style (DECSCUSR) and cursor blinking (mode 12) as the
// start-up query found them, as bytes that set them back; empty until then,
// or when the terminal did not say, and the default style is sent instead.
char gCursorBack[32];
volatile sig_atomic_t gCursorBackLength = 0;

// Default-terminating signals that would leave the terminal raw, and the
// dispositions they had. SIGINT and SIGWINCH are noted, not fatal.
constexpr int kFatalSignals[] = {SIGTERM, SIGHUP,  SIGQUIT, SIGPIPE,   SIGALRM, SIGUSR1,
                                 SIGUSR2, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGSEGV,
                                 SIGBUS,  SIGFPE,  SIGILL,  SIGABRT,   SIGTRAP, SIGSYS};
constexpr int kSignalSlots = 65;
struct sigaction gPrevious[kSignalSlots];
bool gInstalled[kSignalSlots];

// The frame timer: a one-shot timer whose signal sends a frame held back
// for the retrace (platform/host/console.cpp).
timer_t gFrameTimer;
bool gFrameTimerMade = false;
int gFrameSignal = 0;
volatile sig_atomic_t gFrameTimerArmed = 0;
struct sigaction gFrameSignalBefore;

// Room to run the handlers after a stack overflow.
alignas(16) char gSignalStack[64 * 1024];

// Async-signal-safe: write(2) loops and tcsetattr only.
bool WriteAll(int fd, const char* bytes, size_t count) {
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

void RestoreModesNow() {
    int fd = gFd;
    if (gPaletteChanged) {
        WriteAll(fd, gPaletteBack, static_cast<size_t>(gPaletteBackLength));
        gPaletteChanged = 0;
    }
    if (gAlternate && gCloseLine) {
        WriteAll(fd, kRestoreFromAlternateClosingLine, sizeof kRestoreFromAlternateClosingLine - 1);
        gCloseLine = 0;
    } else if (gAlternate) {
        WriteAll(fd, kRestoreFromAlternate, sizeof kRestoreFromAlternate - 1);
    } else {
        WriteAll(fd, kRestoreModes, sizeof kRestoreModes - 1);
    }
    if (gCursorBackLength > 0) {
        WriteAll(fd, gCursorBack, static_cast<size_t>(gCursorBackLength));
    } else {
        WriteAll(fd, kDefaultCursorStyle, sizeof kDefaultCursorStyle - 1);
    }
    WriteAll(fd, kRestoreAutowrap, sizeof kRestoreAutowrap - 1);
    gAlternate = 0;
    tcsetattr(fd, TCSAFLUSH, &gSavedModes);
}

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

// Async-signal-safe. A child that outlives the wait (it ignores the
// signal) is left to itself.
void EndChild(int signal) {
    const pid_t child = gChild;
    if (child <= 0 || !PassedOn(signal)) return;
    if (kill(child, signal) != 0) return;
    const struct timespec step = {0, 10 * 1000 * 1000};
    for (int waited = 0; waited < 200; ++waited) {
        int status;
        const pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child || (done < 0 && errno != EINTR)) break;
        nanosleep(&step, nullptr);
    }
    gChild = 0;
}

void OnSignal(int signal, siginfo_t* info, void* context) {
    int savedErrno = errno;
    if (signal == SIGINT) {
        gBreak = 1;
    } else if (signal == SIGWINCH) {
        gResized = 1;
    } else {
        // Not held any more before the modes go back: a frame that the
        // frame timer's signal would send in between must not be drawn.
        const bool held = gHeld && !gLent;
        gHeld = 0;
        if (held) RestoreModesNow();
        if (gLent) EndChild(signal);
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

void OnFrameSignal(int) {
    int savedErrno = errno;
    gFrameTimerArmed = 0;
    FrameTimerFired();
    errno = savedErrno;
}

// A real-time signal of its own, so that no signal a user or a parent may
// send means "draw".
void MakeFrameTimer() {
    gFrameSignal = SIGRTMIN;
    struct sigaction action = {};
    action.sa_handler = OnFrameSignal;
    action.sa_flags = SA_ONSTACK | SA_RESTART;
    sigemptyset(&action.sa_mask);
    if (sigaction(gFrameSignal, &action, &gFrameSignalBefore) != 0) return;
    struct sigevent event = {};
    event.sigev_notify = SIGEV_SIGNAL;
    event.sigev_signo = gFrameSignal;
    if (timer_create(CLOCK_MONOTONIC, &event, &gFrameTimer) != 0) {
        sigaction(gFrameSignal, &gFrameSignalBefore, nullptr);
        return;
    }
    gFrameTimerMade = true;
}

void DeleteFrameTimer() {
    if (!gFrameTimerMade) return;
    timer_delete(gFrameTimer);
    gFrameTimerArmed = 0;
    // Ignoring it drops a signal the timer has already sent, whose default
    // action would end the program.
    signal(gFrameSignal, SIG_IGN);
    sigaction(gFrameSignal, &gFrameSignalBefore, nullptr);
    gFrameTimerMade = false;
}

void InstallHandlers() {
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

void UninstallHandlers() {
    DeleteFrameTimer();
    for (int signal = 0; signal < kSignalSlots; ++signal) {
        if (!gInstalled[signal]) continue;
        sigaction(signal, &gPrevious[signal], nullptr);
        gInstalled[signal] = false;
    }
}

void ReleaseAtExit() {
    ReleaseTerminal();
}

// Input read while waiting for the cursor report, handed out first.
uint8_t gEarly[256];
size_t gEarlyLength = 0;

void KeepEarly(const uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count && gEarlyLength < sizeof gEarly; ++i)
        gEarly[gEarlyLength++] = bytes[i];
}

int64_t MonotonicMillis() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace

bool OpenTerminal() {
    if (gFd >= 0) {
        close(gFd);  // kept after an earlier release for the last words
        gFd = -1;
    }
    gEarlyLength = 0;
    gPaletteBackLength = 0;
    gPaletteChanged = 0;
    gCursorBackLength = 0;
    int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    if (tcgetattr(fd, &gSavedModes) != 0) {
        int saved = errno;
        close(fd);
        errno = saved;
        return false;
    }
    gRawModes = gSavedModes;
    gRawModes.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                                ICRNL | IXON | IXOFF);
    gRawModes.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    gRawModes.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | IEXTEN);
    gRawModes.c_lflag |= ISIG;  // Ctrl-C raises SIGINT, noted at once
    gRawModes.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
    gRawModes.c_cflag |= CS8;
    gRawModes.c_cc[VSUSP] = _POSIX_VDISABLE;  // a DOS program cannot be suspended
    gRawModes.c_cc[VQUIT] = _POSIX_VDISABLE;  // Ctrl-\ is a key (code 28), not a way to die
    gRawModes.c_cc[VMIN] = 0;
    gRawModes.c_cc[VTIME] = 0;
    gFd = fd;
    InstallHandlers();
    if (tcsetattr(fd, TCSANOW, &gRawModes) != 0) {
        int saved = errno;
        UninstallHandlers();
        close(fd);
        gFd = -1;
        errno = saved;
        return false;
    }
    gHeld = 1;
    static bool registered = false;
    if (!registered) {
        atexit(ReleaseAtExit);
        registered = true;
    }
    return true;
}

void WriteTerminal(const char* bytes, size_t count) {
    if (gFd < 0) return;
    if (!WriteAll(gFd, bytes, count) && !gReleasing) {
        FailStop(kErrorDiskBase + 10, kAtConsoleOutput);  // device write fault
    }
}

void WriteTerminalAfterRelease(const char* bytes, size_t count) {
    if (gFd >= 0) WriteAll(gFd, bytes, count);
}

size_t ReadTerminal(uint8_t* bytes, size_t cap, int millis) {
    if (gEarlyLength > 0) {
        size_t n = gEarlyLength < cap ? gEarlyLength : cap;
        for (size_t i = 0; i < n; ++i) bytes[i] = gEarly[i];
        for (size_t i = n; i < gEarlyLength; ++i) gEarly[i - n] = gEarly[i];
        gEarlyLength -= n;
        return n;
    }
    if (gFd < 0 || cap == 0) return 0;
    struct pollfd p = {gFd, POLLIN, 0};
    int ready = poll(&p, 1, millis);
    if (ready <= 0) return 0;  // quiet, or a signal came
    if ((p.revents & POLLIN) == 0) {
        // Hung up with nothing left to read: no more keys will ever come.
        FailStop(kErrorDiskBase + 11, kAtConsoleInput);  // device read fault
    }
    ssize_t n = read(gFd, bytes, cap);
    if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) return 0;
        FailStop(kErrorDiskBase + 11, kAtConsoleInput);
    }
    return static_cast<size_t>(n);
}

void TerminalSize(uint16_t& rows, uint16_t& cols) {
    struct winsize size = {};
    if (gFd >= 0 && ioctl(gFd, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
        rows = size.ws_row;
        cols = size.ws_col;
    } else {
        rows = kScreenRows;
        cols = kScreenColumns;
    }
}

bool QueryTerminalStart(bool askPalette, bool askCursorStyle, uint16_t& row, uint16_t& col,
                        bool& paletteAnswered) {
    paletteAnswered = false;
    if (gFd < 0) return false;
    ClearTerminalAnswers(gAnswers, askPalette);
    char query[16 * 10 + 32];
    size_t queryLength = 0;
    if (askCursorStyle) {
        constexpr char kAskCursorStyle[] = "\x1bP$q q\x1b\\\x1b[?12$p";
        memcpy(query, kAskCursorStyle, sizeof kAskCursorStyle - 1);
        queryLength = sizeof kAskCursorStyle - 1;
    }
    if (askPalette) {
        for (int entry = 0; entry < 16; ++entry) {
            int n =
                snprintf(query + queryLength, sizeof query - queryLength, "\x1b]4;%d;?\x07", entry);
            queryLength += static_cast<size_t>(n);
        }
    }
    memcpy(query + queryLength, "\x1b[6n", 4);
    queryLength += 4;
    WriteTerminal(query, queryLength);
    uint8_t reply[1536];
    size_t length = 0;
    int64_t deadline = MonotonicMillis() + 300;
    bool found = false;
    for (;;) {
        int64_t left = deadline - MonotonicMillis();
        if (left <= 0 || length == sizeof reply) break;
        struct pollfd p = {gFd, POLLIN, 0};
        int ready = poll(&p, 1, static_cast<int>(left));
        if (ready <= 0) continue;              // the time is up, or a signal came
        if ((p.revents & POLLIN) == 0) break;  // hung up: no answer will come
        ssize_t n = read(gFd, reply + length, sizeof reply - length);
        if (n <= 0) continue;
        length += static_cast<size_t>(n);
        size_t start, size;
        if (FindCursorReport(reply, length, start, size, row, col)) {
            // Whatever came before it that is no palette answer was typed.
            size_t kept = TakeTerminalAnswers(reply, start, gAnswers);
            KeepEarly(reply, kept);
            KeepEarly(reply + start + size, length - start - size);
            found = true;
            break;
        }
    }
    if (!found) KeepEarly(reply, TakeTerminalAnswers(reply, length, gAnswers));
    paletteAnswered = gAnswers.paletteAnswered;
    gCursorBackLength =
        static_cast<sig_atomic_t>(CursorBackBytes(gAnswers, gCursorBack, sizeof gCursorBack));
    return found;
}

void PutBackPaletteOnLeaving(bool linuxConsole) {
    gPaletteBackLength = static_cast<sig_atomic_t>(
        PaletteBackBytes(gAnswers, linuxConsole, gPaletteBack, sizeof gPaletteBack));
}

void EnterAlternateScreen(bool closeLineOnLeaving) {
    gCloseLine = closeLineOnLeaving ? 1 : 0;
    gAlternate = 1;  // before the bytes go out, so a signal mid-way leaves it too
    // The palette is set only on the alternate screen, from now on.
    if (gPaletteBackLength > 0) gPaletteChanged = 1;
    WriteTerminal(kEnterAlternate, sizeof kEnterAlternate - 1);
}

bool TakeTerminalResize() {
    if (!gResized) return false;
    gResized = 0;
    return true;
}

bool TakeTerminalBreak() {
    if (!gBreak) return false;
    gBreak = 0;
    return true;
}

bool TerminalDrawable() {
    return gHeld && !gLent;
}

bool ArmFrameTimer(uint64_t nanos) {
    if (!gFrameTimerMade) return false;
    struct itimerspec when = {};
    when.it_value.tv_sec = static_cast<time_t>(nanos / 1000000000ull);
    when.it_value.tv_nsec = static_cast<long>(nanos % 1000000000ull);
    if (when.it_value.tv_sec == 0 && when.it_value.tv_nsec == 0) when.it_value.tv_nsec = 1;
    // Set before the timer, which may fire before timer_settime returns.
    gFrameTimerArmed = 1;
    if (timer_settime(gFrameTimer, TIMER_ABSTIME, &when, nullptr) == 0) return true;
    gFrameTimerArmed = 0;
    return false;
}

bool FrameTimerArmed() {
    return gFrameTimerArmed != 0;
}

void ReleaseTerminal() {
    if (!gHeld || gReleasing) return;
    BeginConsoleWork();
    gReleasing = true;
    if (!gLent) FlushScreen();
    if (!gLent) RestoreModesNow();
    gHeld = 0;
    gLent = 0;
    UninstallHandlers();
    gReleasing = false;
    EndConsoleWork();
}

void LendTerminal() {
    if (!gHeld || gLent) return;
    BeginConsoleWork();
    FlushScreen();
    gReleasing = true;  // the child may be gone before we notice a failure
    RestoreModesNow();
    gReleasing = false;
    gLent = 1;
    EndConsoleWork();
}

void BeginChildStart() {
    sigset_t passedOn;
    sigemptyset(&passedOn);
    for (int signal : kPassedOnSignals) sigaddset(&passedOn, signal);
    sigprocmask(SIG_BLOCK, &passedOn, &gMaskBeforeChild);
}

void ChildStarted(int pid) {
    gChild = pid;
    sigprocmask(SIG_SETMASK, &gMaskBeforeChild, nullptr);
}

void TakeBackTerminal() {
    gChild = 0;
    if (!gHeld || !gLent) return;
    BeginConsoleWork();
    tcsetattr(gFd, TCSAFLUSH, &gRawModes);
    gLent = 0;
    gBreak = 0;  // Ctrl-C while the child ran was the child's
    gResized = 1;
    RedrawWholeScreen();
    FlushScreen();
    EndConsoleWork();
}
