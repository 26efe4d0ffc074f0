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
// Each entry's colour as the start-up query reported it (empty: not), in
// the one form that is sent back: "rgb:" and three components of 1 to 4 hex
// digits.
constexpr size_t kColourSpecMax = 4 + 3 * 4 + 2;
char gReported[16][kColourSpecMax + 1];
bool gPaletteAsked = false;

// The cursor style (DECSCUSR) and cursor blinking (mode 12) as the
// start-up query found them, as bytes that set them back; empty until then,
// or when the terminal did not say, and the default style is sent instead.
char gCursorBack[32];
volatile sig_atomic_t gCursorBackLength = 0;
// What the start-up query's answers said: the style's number, the mode's
// DECRQM state (1 set, 2 reset); 0 where there was no usable answer.
uint16_t gReportedStyle = 0;
bool gStyleReported = false;
uint8_t gReportedBlink = 0;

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

// Finds "ESC [ row ; col R" in `bytes`; gives its start and length.
bool FindCursorReport(const uint8_t* bytes, size_t count, size_t& start, size_t& length,
                      uint16_t& row, uint16_t& col) {
    for (size_t s = 0; s + 1 < count; ++s) {
        if (bytes[s] != 0x1B || bytes[s + 1] != '[') continue;
        uint32_t numbers[2] = {0, 0};
        int which = 0;
        bool digits = false;
        for (size_t i = s + 2; i < count; ++i) {
            uint8_t c = bytes[i];
            if (c >= '0' && c <= '9' && numbers[which] < 10000) {
                numbers[which] = numbers[which] * 10 + (c - '0');
                digits = true;
            } else if (c == ';' && which == 0 && digits) {
                which = 1;
                digits = false;
            } else if (c == 'R' && which == 1 && digits) {
                start = s;
                length = i + 1 - s;
                row = static_cast<uint16_t>(numbers[0]);
                col = static_cast<uint16_t>(numbers[1]);
                return true;
            } else {
                break;
            }
        }
    }
    return false;
}

// The length of a string ended by BEL or ST that starts at `from`, up to
// and with its end; 0 when it does not end within the bytes.
size_t StringEnd(const uint8_t* bytes, size_t count, size_t from) {
    for (size_t end = from; end < count; ++end) {
        if (bytes[end] == 0x07) return end + 1;
        if (bytes[end] == 0x1B && end + 1 < count && bytes[end + 1] == '\\') return end + 2;
    }
    return 0;
}

bool IsHexDigit(uint8_t c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// True when `colour` is "rgb:r/g/b" with 1 to 4 hex digits a component.
// The colour goes back to the terminal at the end, so anything else it
// might carry (a second entry and a request, "rgb:0/0/0;5;?") is never kept.
bool PlainColour(const uint8_t* colour, size_t length) {
    if (length < 4 || memcmp(colour, "rgb:", 4) != 0) return false;
    size_t at = 4;
    for (int component = 0; component < 3; ++component) {
        if (component > 0) {
            if (at >= length || colour[at] != '/') return false;
            ++at;
        }
        size_t digits = 0;
        while (at < length && IsHexDigit(colour[at]) && digits < 5) {
            ++at;
            ++digits;
        }
        if (digits < 1 || digits > 4) return false;
    }
    return at == length;
}

// A palette answer, "ESC ] 4 ; n ; colour" ended by BEL or ST, at the start
// of the bytes: the colour of an entry that was asked is noted when it is a
// plain one; any other counts as no answer, and the entry goes back to the
// terminal's default at the end. Returns its length, 0 when the bytes start
// with none.
size_t PaletteAnswer(const uint8_t* bytes, size_t count, bool& answered) {
    if (count < 4 || bytes[0] != 0x1B || bytes[1] != ']' || bytes[2] != '4' || bytes[3] != ';') {
        return 0;
    }
    size_t at = 4;
    int entry = 0;
    bool digits = false;
    while (at < count && bytes[at] >= '0' && bytes[at] <= '9' && entry < 1000) {
        entry = entry * 10 + (bytes[at++] - '0');
        digits = true;
    }
    if (!digits || at >= count || bytes[at] != ';') return 0;
    const size_t colourStart = at + 1;
    const size_t after = StringEnd(bytes, count, colourStart);
    if (after == 0) return 0;
    const size_t end = bytes[after - 1] == 0x07 ? after - 1 : after - 2;
    const size_t colourLength = end - colourStart;
    if (gPaletteAsked && entry < 16 && PlainColour(bytes + colourStart, colourLength)) {
        memcpy(gReported[entry], bytes + colourStart, colourLength);
        gReported[entry][colourLength] = '\0';
        answered = true;
    }
    return after;
}

// A status report, "ESC P Ps $ r text" ended by ST or BEL, at the start of
// the bytes; when it reports the cursor style ("2 q"), the style's number
// is noted, digits only, as it goes back to the terminal. Returns its
// length, 0 when the bytes start with none.
size_t CursorStyleAnswer(const uint8_t* bytes, size_t count) {
    if (count < 5 || bytes[0] != 0x1B || bytes[1] != 'P' || (bytes[2] != '0' && bytes[2] != '1') ||
        bytes[3] != '$' || bytes[4] != 'r') {
        return 0;
    }
    const size_t after = StringEnd(bytes, count, 5);
    if (after == 0) return 0;
    const size_t end = bytes[after - 1] == 0x07 ? after - 1 : after - 2;
    size_t at = 5;
    uint16_t style = 0;
    while (at < end && at < 7 && bytes[at] >= '0' && bytes[at] <= '9') {
        style = static_cast<uint16_t>(style * 10 + (bytes[at++] - '0'));
    }
    if (at > 5 && at + 2 == end && bytes[at] == ' ' && bytes[at + 1] == 'q') {
        gReportedStyle = style;
        gStyleReported = true;
    }
    return after;
}

// A mode report, "ESC [ ? 12 ; Ps $ y", at the start of the bytes: the
// cursor's blinking is noted. Returns its length, 0 when the bytes start
// with none.
size_t BlinkModeAnswer(const uint8_t* bytes, size_t count) {
    constexpr char kStart[] = "\x1b[?12;";
    constexpr size_t kStartLength = sizeof kStart - 1;
    if (count < kStartLength + 3 || memcmp(bytes, kStart, kStartLength) != 0) return 0;
    const uint8_t state = bytes[kStartLength];
    if (state < '0' || state > '4' || bytes[kStartLength + 1] != '$' ||
        bytes[kStartLength + 2] != 'y') {
        return 0;
    }
    gReportedBlink = static_cast<uint8_t>(state - '0');
    return kStartLength + 3;
}

// Takes the answers to the start-up queries out of the first `count`
// bytes, noting what they say; returns how many bytes are left, moved
// together at the start.
size_t TakeAnswers(uint8_t* bytes, size_t count, bool& answered) {
    size_t kept = 0;
    size_t i = 0;
    while (i < count) {
        size_t n = PaletteAnswer(bytes + i, count - i, answered);
        if (n == 0) n = CursorStyleAnswer(bytes + i, count - i);
        if (n == 0) n = BlinkModeAnswer(bytes + i, count - i);
        if (n > 0) {
            i += n;
            continue;
        }
        bytes[kept++] = bytes[i++];
    }
    return kept;
}

// The bytes that set back the cursor style and blinking the terminal
// reported; the default style where it reported none.
void NoteCursorBack() {
    gCursorBackLength = 0;
    if (!gStyleReported) return;
    // 0 and 1 are both the blinking block; a terminal with a default style
    // of its own reports it as 1 and takes it back as 0, and one that tells
    // a blinking block set as 1 from its default reports that as 0 (kitty).
    unsigned style = gReportedStyle == 1 ? 0 : gReportedStyle == 0 ? 1 : gReportedStyle;
    int n = snprintf(gCursorBack, sizeof gCursorBack, "\x1b[%u q", style);
    // Mode 12 after the style: where both are one state, they agree.
    if (gReportedBlink == 1 || gReportedBlink == 2) {
        n += snprintf(gCursorBack + n, sizeof gCursorBack - static_cast<size_t>(n), "\x1b[?12%c",
                      gReportedBlink == 1 ? 'h' : 'l');
    }
    gCursorBackLength = static_cast<sig_atomic_t>(n);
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
    for (char* colour : gReported) colour[0] = '\0';
    gPaletteAsked = askPalette;
    gStyleReported = false;
    gReportedBlink = 0;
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
            size_t kept = TakeAnswers(reply, start, paletteAnswered);
            KeepEarly(reply, kept);
            KeepEarly(reply + start + size, length - start - size);
            found = true;
            break;
        }
    }
    if (!found) KeepEarly(reply, TakeAnswers(reply, length, paletteAnswered));
    NoteCursorBack();
    return found;
}

void PutBackPaletteOnLeaving(bool linuxConsole) {
    size_t n = 0;
    auto put = [&n](const char* text) {
        size_t m = strlen(text);
        if (n + m <= sizeof gPaletteBack) {
            memcpy(gPaletteBack + n, text, m);
            n += m;
        }
    };
    if (linuxConsole) {
        put("\x1b]R");
    } else {
        bool any = false;
        for (int entry = 0; entry < 16; ++entry) {
            if (gReported[entry][0] == '\0') continue;
            char set[16];
            snprintf(set, sizeof set, "\x1b]4;%d;", entry);
            put(set);
            put(gReported[entry]);
            put("\x1b\\");
            any = true;
        }
        if (!any) {
            put("\x1b]104\x07");
        } else {
            for (int entry = 0; entry < 16; ++entry) {
                if (gReported[entry][0] != '\0') continue;
                char reset[16];
                snprintf(reset, sizeof reset, "\x1b]104;%d\x07", entry);
                put(reset);
            }
        }
    }
    gPaletteBackLength = static_cast<sig_atomic_t>(n);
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
