// The failure report and the program's end. Neither runs any clean-up of the
// installer's own: files stay as they are, as they would on DOS, except a
// file still being made, which would be left under its name cut short. The
// console is given back first, so that the report lands on the screen the
// user reads. After the report, one line on standard error says what the
// number means and what to do (failure_words.cpp).
#include "platform/failure.h"

#include <windows.h>

#include "platform/failure_report.h"
#include "platform/windows/failure_name.h"
#include "platform/windows/failure_words.h"
#include "platform/windows/windows_console.h"
#include "platform/windows/windows_files.h"

namespace {

void WriteAll(const char* bytes, DWORD count) {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
    while (count > 0) {
        DWORD written = 0;
        if (!WriteFile(out, bytes, count, &written, nullptr) || written == 0) return;
        bytes += written;
        count -= written;
    }
}

}  // namespace

void FailStop(uint16_t number, Place at) {
    ReleaseConsole();
    // Before the file being made is removed.
    SettleFailureName(number, at);
    DiscardMadeFiles();
    DiscardOwnFile();
    char report[kFailureReportCapacity + 2];
    size_t n = FormatFailureReport(number, at, report);
    report[n++] = '\r';
    report[n++] = '\n';
    WriteAll(report, static_cast<DWORD>(n));
    WriteFailureWords(number);
    ExitProcess(number);
}

void EndProgram(uint8_t code) {
    ReleaseConsole();
    DiscardMadeFiles();
    ExitProcess(code);
}
