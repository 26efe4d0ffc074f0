// The failure report and the program's end. Neither runs any clean-up of the
// installer's own: files stay as they are, as they would on DOS, with what
// the file services still held for them written out, except a file still
// being made, which would be left under its name cut short, and, on a
// failure, the archive copy, which would be left filling the disk. The terminal
// is given back, so that the report is readable on the normal screen and
// the shell gets its modes back. After the report, one line on standard
// error says what the number means and what to do (failure_words.cpp).
#include "platform/failure.h"

#include <errno.h>
#include <signal.h>
#include <unistd.h>

#include "platform/failure_report.h"
#include "platform/host/failure_name.h"
#include "platform/host/failure_words.h"
#include "platform/host/host_files.h"
#include "platform/host/host_terminal.h"
#include "platform/host/made_files.h"
#include "platform/host/open_files.h"

namespace {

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
    // Before the file being made is removed and the open ones closed.
    SettleFailureName(number, at);
    DiscardMadeFiles();
    DiscardOwnFile();
    // What the program wrote before the failure is on disk, as DOS would
    // have written it; a write that fails here too is lost as it would be.
    TryFlushAllKept();
    ReleaseTerminal();
    EndOpenErrorLine();
    char report[kFailureReportCapacity + 1];
    size_t n = FormatFailureReport(number, at, report);
    report[n++] = '\n';
    WriteAll(STDOUT_FILENO, report, n);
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
