// The failure report and the program's end. Neither runs any clean-up of the
// installer's own: files stay as they are, as they would on DOS, except a
// file still being made, which would be left under its name cut short. The
// console is given back first, so that the report lands on the screen the
// user reads. After the report, one line on standard error says what the
// number means and what to do (failure_words.cpp).
#include "platform/failure.h"

#include <windows.h>

#include "platform/windows/failure_words.h"
#include "platform/windows/windows_console.h"
#include "platform/windows/windows_files.h"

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
    DiscardMadeFiles();
    char report[48];
    char* end = PutText(report, "Runtime error ");
    end = PutNumber(end, number);
    end = PutText(end, " at ");
    end = PutHex4(end, static_cast<uint16_t>(at >> 16));
    *end++ = ':';
    end = PutHex4(end, static_cast<uint16_t>(at & 0xFFFF));
    end = PutText(end, ".\r\n");
    WriteAll(report, static_cast<DWORD>(end - report));
    WriteFailureWords(number);
    ExitProcess(number);
}

void EndProgram(uint8_t code) {
    ReleaseConsole();
    DiscardMadeFiles();
    ExitProcess(code);
}
