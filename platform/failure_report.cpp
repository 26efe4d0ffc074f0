/*
 * Builds the report text piece by piece: each Put helper writes at the position it is given and
 * returns the one behind its last character, from which FormatFailureReport goes on. No closing
 * zero is written, so callers need the returned length.
 */
#include "platform/failure_report.h"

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

char* PutNumber(char* at, uint16_t value) {
    // Digits are gathered lowest first and written backwards: 5 is stored as 5, 0, 0 and comes out
    // as "005". Five places hold 65535.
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

}  // namespace

size_t FormatFailureReport(uint16_t number, Place at, char* out) {
    char* end = PutText(out, "Runtime error ");
    end = PutNumber(end, number);
    end = PutText(end, " at ");
    end = PutHex4(end, static_cast<uint16_t>(at >> 16));
    *end++ = ':';
    end = PutHex4(end, static_cast<uint16_t>(at & 0xFFFF));
    *end++ = '.';
    return static_cast<size_t>(end - out);
}
