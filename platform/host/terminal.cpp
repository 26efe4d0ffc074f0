// The controlling terminal taken and asked at start-up, then written and
// read: its raw modes, its size, its answers and the input that came with
// them. Giving it back is in terminal_restore.cpp, lending it to a child in
// terminal_lending.cpp.
#include "platform/host/terminal.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "platform/console.h"
#include "platform/failure.h"
#include "platform/host/host_places.h"
#include "platform/host/host_terminal.h"
#include "platform/host/terminal_answers.h"
#include "platform/host/terminal_state.h"

namespace {

// What the start-up query's answers said.
TerminalAnswers gAnswers;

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
    if (gTerminal.fd >= 0) {
        close(gTerminal.fd);  // kept after an earlier release for the last words
        gTerminal.fd = -1;
    }
    gEarlyLength = 0;
    gTerminal.paletteBackLength = 0;
    gTerminal.paletteChanged = 0;
    gTerminal.cursorBackLength = 0;
    int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    if (tcgetattr(fd, &gTerminal.savedModes) != 0) {
        int saved = errno;
        close(fd);
        errno = saved;
        return false;
    }
    gTerminal.rawModes = gTerminal.savedModes;
    gTerminal.rawModes.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR |
                                                         IGNCR | ICRNL | IXON | IXOFF);
    gTerminal.rawModes.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    gTerminal.rawModes.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | IEXTEN);
    gTerminal.rawModes.c_lflag |= ISIG;  // Ctrl-C raises SIGINT, noted at once
    gTerminal.rawModes.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
    gTerminal.rawModes.c_cflag |= CS8;
    gTerminal.rawModes.c_cc[VSUSP] = _POSIX_VDISABLE;  // a DOS program cannot be suspended
    gTerminal.rawModes.c_cc[VQUIT] =
        _POSIX_VDISABLE;  // Ctrl-\ is a key (code 28), not a way to die
    gTerminal.rawModes.c_cc[VMIN] = 0;
    gTerminal.rawModes.c_cc[VTIME] = 0;
    gTerminal.fd = fd;
    InstallTerminalHandlers();
    if (tcsetattr(fd, TCSANOW, &gTerminal.rawModes) != 0) {
        int saved = errno;
        UninstallTerminalHandlers();
        close(fd);
        gTerminal.fd = -1;
        errno = saved;
        return false;
    }
    gTerminal.held = 1;
    static bool registered = false;
    if (!registered) {
        atexit(ReleaseAtExit);
        registered = true;
    }
    return true;
}

void WriteTerminal(const char* bytes, size_t count) {
    if (gTerminal.fd < 0) return;
    if (!WriteFully(gTerminal.fd, bytes, count) && !gTerminal.releasing) {
        FailStop(kErrorDiskBase + 10, kAtConsoleOutput);  // device write fault
    }
}

void WriteTerminalAfterRelease(const char* bytes, size_t count) {
    if (gTerminal.fd >= 0) WriteFully(gTerminal.fd, bytes, count);
}

size_t ReadTerminal(uint8_t* bytes, size_t cap, int millis) {
    if (gEarlyLength > 0) {
        size_t n = gEarlyLength < cap ? gEarlyLength : cap;
        for (size_t i = 0; i < n; ++i) bytes[i] = gEarly[i];
        for (size_t i = n; i < gEarlyLength; ++i) gEarly[i - n] = gEarly[i];
        gEarlyLength -= n;
        return n;
    }
    if (gTerminal.fd < 0 || cap == 0) return 0;
    struct pollfd p = {gTerminal.fd, POLLIN, 0};
    int ready = poll(&p, 1, millis);
    if (ready <= 0) return 0;  // quiet, or a signal came
    if ((p.revents & POLLIN) == 0) {
        // Hung up with nothing left to read: no more keys will ever come.
        FailStop(kErrorDiskBase + 11, kAtConsoleInput);  // device read fault
    }
    ssize_t n = read(gTerminal.fd, bytes, cap);
    if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) return 0;
        FailStop(kErrorDiskBase + 11, kAtConsoleInput);
    }
    return static_cast<size_t>(n);
}

void TerminalSize(uint16_t& rows, uint16_t& cols) {
    struct winsize size = {};
    if (gTerminal.fd >= 0 && ioctl(gTerminal.fd, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 &&
        size.ws_col > 0) {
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
    if (gTerminal.fd < 0) return false;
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
        struct pollfd p = {gTerminal.fd, POLLIN, 0};
        int ready = poll(&p, 1, static_cast<int>(left));
        if (ready <= 0) continue;              // the time is up, or a signal came
        if ((p.revents & POLLIN) == 0) break;  // hung up: no answer will come
        ssize_t n = read(gTerminal.fd, reply + length, sizeof reply - length);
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
    gTerminal.cursorBackLength = static_cast<sig_atomic_t>(
        CursorBackBytes(gAnswers, gTerminal.cursorBack, sizeof gTerminal.cursorBack));
    return found;
}

void PutBackPaletteOnLeaving(bool linuxConsole) {
    gTerminal.paletteBackLength = static_cast<sig_atomic_t>(PaletteBackBytes(
        gAnswers, linuxConsole, gTerminal.paletteBack, sizeof gTerminal.paletteBack));
}
