#include "platform/host/terminal_answers.h"

#include <stdio.h>
#include <string.h>

#include "platform/host/terminal_string.h"

namespace {

// The string that starts at `from`: its length up to and with its end (an
// Esc that ends it but begins what follows is not its own), where its text
// ends, and whether it ended properly (BEL or ST) rather than being cut
// short; 0 when the bytes do not tell where it ends.
size_t StringEnd(const uint8_t* bytes, size_t count, size_t from, size_t& textEnd, bool& whole) {
    for (size_t end = from; end < count; ++end) {
        switch (StringByteKind(bytes[end])) {
            case StringByte::kInside:
                continue;
            case StringByte::kEnds:
                textEnd = end;
                whole = bytes[end] == 0x07;
                return end + 1;
            case StringByte::kEsc:
                if (end + 1 == count) return 0;
                textEnd = end;
                whole = StringEndsWithSt(bytes[end + 1]);
                return whole ? end + 2 : end;
        }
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

// A palette answer, "ESC ] 4 ; n ; colour" and the string's end, at the
// start of the bytes: the colour of an entry that was asked is noted when it
// is a plain one and the string ended properly; any other counts as no
// answer, and the entry goes back to the terminal's default at the end.
// Returns its length, 0 when the bytes start with none.
size_t PaletteAnswer(const uint8_t* bytes, size_t count, TerminalAnswers& answers) {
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
    size_t end = 0;
    bool whole = false;
    const size_t after = StringEnd(bytes, count, colourStart, end, whole);
    if (after == 0) return 0;
    const size_t colourLength = end - colourStart;
    if (whole && answers.paletteAsked && entry < 16 &&
        PlainColour(bytes + colourStart, colourLength)) {
        memcpy(answers.colours[entry], bytes + colourStart, colourLength);
        answers.colours[entry][colourLength] = '\0';
        answers.paletteAnswered = true;
    }
    return after;
}

// A status report, "ESC P Ps $ r text" and the string's end, at the start
// of the bytes; when it reports the cursor style ("2 q"), the style's number
// is noted, digits only, as it goes back to the terminal. Returns its
// length, 0 when the bytes start with none.
size_t CursorStyleAnswer(const uint8_t* bytes, size_t count, TerminalAnswers& answers) {
    if (count < 5 || bytes[0] != 0x1B || bytes[1] != 'P' || (bytes[2] != '0' && bytes[2] != '1') ||
        bytes[3] != '$' || bytes[4] != 'r') {
        return 0;
    }
    size_t end = 0;
    bool whole = false;
    const size_t after = StringEnd(bytes, count, 5, end, whole);
    if (after == 0) return 0;
    size_t at = 5;
    uint16_t style = 0;
    while (at < end && at < 7 && bytes[at] >= '0' && bytes[at] <= '9') {
        style = static_cast<uint16_t>(style * 10 + (bytes[at++] - '0'));
    }
    if (whole && at > 5 && at + 2 == end && bytes[at] == ' ' && bytes[at + 1] == 'q') {
        answers.style = style;
        answers.styleReported = true;
    }
    return after;
}

// A mode report, "ESC [ ? 12 ; Ps $ y", at the start of the bytes: the
// cursor's blinking is noted. Returns its length, 0 when the bytes start
// with none.
size_t BlinkModeAnswer(const uint8_t* bytes, size_t count, TerminalAnswers& answers) {
    constexpr char kStart[] = "\x1b[?12;";
    constexpr size_t kStartLength = sizeof kStart - 1;
    if (count < kStartLength + 3 || memcmp(bytes, kStart, kStartLength) != 0) return 0;
    const uint8_t state = bytes[kStartLength];
    if (state < '0' || state > '4' || bytes[kStartLength + 1] != '$' ||
        bytes[kStartLength + 2] != 'y') {
        return 0;
    }
    answers.blink = static_cast<uint8_t>(state - '0');
    return kStartLength + 3;
}

}  // namespace

void ClearTerminalAnswers(TerminalAnswers& answers, bool paletteAsked) {
    memset(&answers, 0, sizeof answers);
    answers.paletteAsked = paletteAsked;
}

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

size_t TakeTerminalAnswers(uint8_t* bytes, size_t count, TerminalAnswers& answers) {
    size_t kept = 0;
    size_t i = 0;
    while (i < count) {
        size_t n = PaletteAnswer(bytes + i, count - i, answers);
        if (n == 0) n = CursorStyleAnswer(bytes + i, count - i, answers);
        if (n == 0) n = BlinkModeAnswer(bytes + i, count - i, answers);
        if (n > 0) {
            i += n;
            continue;
        }
        bytes[kept++] = bytes[i++];
    }
    return kept;
}

size_t CursorBackBytes(const TerminalAnswers& answers, char* out, size_t room) {
    if (!answers.styleReported || room == 0) return 0;
    // 0 and 1 are both the blinking block; a terminal with a default style
    // of its own reports it as 1 and takes it back as 0, and one that tells
    // a blinking block set as 1 from its default reports that as 0 (kitty).
    const uint16_t reported = answers.style;
    unsigned style = reported == 1 ? 0 : reported == 0 ? 1 : reported;
    int n = snprintf(out, room, "\x1b[%u q", style);
    if (n < 0 || static_cast<size_t>(n) >= room) return 0;
    // Mode 12 after the style: where both are one state, they agree.
    if (answers.blink == 1 || answers.blink == 2) {
        int m = snprintf(out + n, room - static_cast<size_t>(n), "\x1b[?12%c",
                         answers.blink == 1 ? 'h' : 'l');
        if (m > 0 && static_cast<size_t>(m) < room - static_cast<size_t>(n)) n += m;
    }
    return static_cast<size_t>(n);
}

size_t PaletteBackBytes(const TerminalAnswers& answers, bool linuxConsole, char* out, size_t room) {
    size_t n = 0;
    auto put = [&](const char* text) {
        size_t m = strlen(text);
        if (n + m <= room) {
            memcpy(out + n, text, m);
            n += m;
        }
    };
    if (linuxConsole) {
        put("\x1b]R");
        return n;
    }
    bool any = false;
    for (int entry = 0; entry < 16; ++entry) {
        if (answers.colours[entry][0] == '\0') continue;
        char set[16 + kColourSpecMax + 2];
        snprintf(set, sizeof set, "\x1b]4;%d;%s\x1b\\", entry, answers.colours[entry]);
        put(set);
        any = true;
    }
    if (!any) {
        put("\x1b]104\x07");
        return n;
    }
    for (int entry = 0; entry < 16; ++entry) {
        if (answers.colours[entry][0] != '\0') continue;
        char reset[16];
        snprintf(reset, sizeof reset, "\x1b]104;%d\x07", entry);
        put(reset);
    }
    return n;
}
