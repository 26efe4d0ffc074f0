/*
 * Keeps the latest log texts in a five-line buffer and paints the window from it. Each new text
 * goes into the slot given by nextLine and is drawn at once; a full buffer then scrolls in memory
 * only. OpenLog begins a run by emptying the lines and resetting nextLine.
 */
#include "installer/log_window.h"

#include <stdint.h>

#include "platform/console.h"
#include "textui/screen_helpers.h"

namespace {

constexpr uint8_t kLogLines = 5;
constexpr uint8_t kLineCapacity = 78;
constexpr uint8_t kLogColumn = 47;
constexpr uint8_t kLogTopRow = 14;
constexpr int16_t kLogWidth = 32;

ShortString logLines[kLogLines];
uint8_t nextLine;  // index 0..4 of the line that takes the next text

// Copies from the top down, so each text is read before it is overwritten. The last line keeps its
// old text, which the callers replace.
void MoveLinesUp() {
    for (uint8_t k = 0; k + 1 < kLogLines; ++k) AssignText(logLines[k], logLines[k + 1]);
}

void RedrawLog() {
    for (uint8_t k = 0; k < kLogLines; ++k) {
        MoveCursor(kLogColumn, static_cast<uint8_t>(kLogTopRow + k));
        SetBackground(0);
        SetForeground(15);
        WriteText(PadText(logLines[k], ' ', kLogWidth));
    }
}

}  // namespace

void OpenLog() {
    for (ShortString& line : logLines) line.length = 0;
    nextLine = 0;
}

void BlankLog() {
    for (uint8_t k = 0; k < kLogLines; ++k) {
        MoveCursor(kLogColumn, static_cast<uint8_t>(kLogTopRow + k));
        SetForeground(15);
        SetBackground(0);
        for (int16_t i = 0; i < kLogWidth; ++i) WriteChar(' ');
    }
}

void AddLogLine(const ShortString& text) {
    AssignText(logLines[nextLine], text, kLineCapacity);
    RedrawLog();
    if (++nextLine == kLogLines) {
        MoveLinesUp();
        logLines[kLogLines - 1].length = 0;
        nextLine = kLogLines - 1;
    }
}

void CloseLog(const ShortString& message) {
    // After five or more texts the last line is already empty, so this leaves the last three
    // texts, a blank line and the message.
    MoveLinesUp();
    AssignText(logLines[kLogLines - 1], message, kLineCapacity);
    nextLine = kLogLines - 1;
    BlankLog();
    RedrawLog();
}
