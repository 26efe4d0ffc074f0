// The failure report and the program's end. Neither runs any clean-up of the
// installer's own: files stay as they are, as they would on DOS, with what
// the file services still held for them written out, except a file still
// being made, which would be left under its name cut short. The terminal
// is given back, so that the report is readable on the normal screen and
// the shell gets its modes back. After the report, one line on standard
// error says what the number means and what to do (failure_words.cpp).
#include "platform/failure.h"

#include <errno.h>
#include <signal.h>
#include <unistd.h>

#include "platform/host/failure_words.h"
#include "platform/host/host_terminal.h"
#include "platform/host/made_files.h"
#include "platform/host/open_files.h"

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

char* PutText(char* at, const char* text) {
    while (*text != '\0') *at++ = *text++;
    return at;
}

char* PutHex4(char* at, uint16_t value) {
    for (int shift = 12; shift >= 0; shift -= 4) *at++ = kHexDigits[(value >> shift) & 0xF];
    return at;
}

// At least three digits, as the report shows the number; larger numbers
// keep all of theirs.
char* PutNumber(char* at, uint16_t value) {
    char digits[5];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value = static_cast<uint16_t>(value / 10);
    } while (value != 0);
    while (count < 3) digits[count++] = '0';
    while (count > 0) *at++ = digits[--count];
    return at;
}

void WriteAll(int fd, const char* bytes, size_t count) {
    while (count > 0) {
        ssize_t written = write(fd, bytes, count);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;  // nowhere left to report to; the exit code still tells
        bytes += written;
        count -= static_cast<size_t>(written);
    }
}

// A reader of standard output that has gone away must not turn the end
// into a death by SIGPIPE: the exit code has to carry the number.
void KeepTheExitCode() {
    signal(SIGPIPE, SIG_IGN);
}

}  // namespace

void FailStop(uint16_t number, Place at) {
    KeepTheExitCode();
    DiscardMadeFiles();
    // What the program wrote before the failure is on disk, as DOS would
    // have written it; a write that fails here too is lost as it would be.
    TryFlushAllKept();
    ReleaseTerminal();
    EndOpenErrorLine();
    char report[48];
    char* end = PutText(report, "Runtime error ");
    end = PutNumber(end, number);
    end = PutText(end, " at ");
    end = PutHex4(end, static_cast<uint16_t>(at >> 16));
    *end++ = ':';
    end = PutHex4(end, static_cast<uint16_t>(at & 0xFFFF));
    end = PutText(end, ".\n");
    WriteAll(STDOUT_FILENO, report, static_cast<size_t>(end - report));
    WriteFailureWords(number, at);
    // An exit status holds 8 bits; a number beyond them must not read as
    // success when cut.
    _exit(number <= 255 ? number : 255);
}

void EndProgram(uint8_t code) {
    KeepTheExitCode();
    DiscardMadeFiles();
    TryFlushAllKept();
    ReleaseTerminal();
    _exit(code);
}
