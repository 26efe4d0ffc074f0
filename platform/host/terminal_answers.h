// The terminal's answers to the start-up queries (the cursor's place, its
// style and blinking, the palette), read out of what came back, and the
// bytes that later give the terminal back what they reported. Pure: bytes
// in, answers and bytes out; the terminal itself is asked in
// platform/host/terminal.cpp.
#pragma once

#include <stddef.h>
#include <stdint.h>

// A colour as it goes back to the terminal: "rgb:" and three components of
// 1 to 4 hex digits.
constexpr size_t kColourSpecMax = 4 + 3 * 4 + 2;

struct TerminalAnswers {
    bool paletteAsked;     // palette answers are noted only when asked for
    bool paletteAnswered;  // some entry was reported
    // Each entry's colour as reported; empty where it was not.
    char colours[16][kColourSpecMax + 1];
    // The cursor style's number (DECSCUSR) when reported.
    bool styleReported;
    uint16_t style;
    // The blinking mode's DECRQM state (1 set, 2 reset); 0 where there was
    // no usable answer.
    uint8_t blink;
};

// Nothing reported yet.
void ClearTerminalAnswers(TerminalAnswers& answers, bool paletteAsked);

// Finds the cursor report "ESC [ row ; col R" in `bytes`; gives its start,
// its length and the place it reports.
bool FindCursorReport(const uint8_t* bytes, size_t count, size_t& start, size_t& length,
                      uint16_t& row, uint16_t& col);

// Takes the answers to the palette, cursor style and blinking queries out of
// the first `count` bytes, noting what they say; returns how many bytes are
// left (typed while the answers came), moved together at the start. An
// answer ends where platform/host/terminal_string.h says; one that does not
// end within the bytes is left, as is anything else.
size_t TakeTerminalAnswers(uint8_t* bytes, size_t count, TerminalAnswers& answers);

// The bytes that set back the cursor style and blinking as reported; 0 when
// no style was reported (the terminal's default style goes back then).
size_t CursorBackBytes(const TerminalAnswers& answers, char* out, size_t room);

// The bytes that put back the palette: each entry as reported (the others,
// or all when none was, to the terminal's defaults), or on the Linux
// console the console's own palette. What does not fit in `room` is left
// out, entry by entry.
size_t PaletteBackBytes(const TerminalAnswers& answers, bool linuxConsole, char* out, size_t room);
