#include "installer/progress.h"

#include "platform/console.h"
#include "textui/screen_helpers.h"

namespace {

constexpr uint8_t kBarColumn = 43;
constexpr uint8_t kBarRow = 8;
constexpr int16_t kBarCells = 25;
constexpr uint8_t kPercentColumn = 69;
constexpr uint8_t kFilledCell = 176;

uint8_t progressColumn;
uint8_t progressRow;
int16_t cellsDrawn;

// Three places between the bracket and the per-cent sign, dots in front of
// a shorter number.
void ShowPercent(const ShortString& digits) {
    ShortString field;
    field.length = 0;
    for (uint8_t i = digits.length; i < 3; ++i) AppendChar(field, '.');
    AppendText(field, digits);
    MoveCursor(kPercentColumn, kBarRow);
    SetColours(12, 0);
    WriteText(field);
}

}  // namespace

void SetProgressPosition(uint8_t column, uint8_t row) {
    progressColumn = column;
    progressRow = row;
}

void GetProgressPosition(uint8_t& column, uint8_t& row) {
    column = progressColumn;
    row = progressRow;
}

void GetCursorPos(uint8_t& column, uint8_t& row) {
    column = CursorColumn();
    row = CursorRow();
}

ShortString IntToText(int32_t n) {
    // Built from the last digit backwards; unsigned, so the most negative
    // number has a magnitude too.
    uint8_t digits[10];
    uint8_t count = 0;
    uint32_t magnitude = n < 0 ? 0u - static_cast<uint32_t>(n) : static_cast<uint32_t>(n);
    do {
        digits[count++] = static_cast<uint8_t>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    ShortString text;
    text.length = 0;
    if (n < 0) AppendChar(text, '-');
    while (count > 0) AppendChar(text, digits[--count]);
    return text;
}

void StartProgress() {
    cellsDrawn = 0;
    MoveCursor(kBarColumn, kBarRow);
    SetColours(0, 4);
    for (int16_t i = 0; i < kBarCells; ++i) WriteChar(' ');
    SetColours(4, 0);
    WriteText("[...%]");
}

void AdvanceProgress(uint16_t entry, uint16_t entryCount) {
    // A package without entries never gets here; nothing to divide by.
    if (entryCount == 0) return;
    MoveCursor(progressColumn, progressRow);
    SetColours(0, 4);
    // Each entry's share is what the whole bar owes after it less what is
    // already drawn, so the bar keeps moving and ends full whatever the count.
    uint32_t cellsDue = static_cast<uint32_t>(kBarCells) * entry / entryCount;
    while (cellsDrawn < static_cast<int32_t>(cellsDue)) {
        WriteChar(kFilledCell);
        ++cellsDrawn;
    }
    GetCursorPos(progressColumn, progressRow);

    ShowPercent(IntToText(static_cast<int32_t>(100u * entry / entryCount)));
}

void FinishProgress() {
    MoveCursor(progressColumn, progressRow);
    SetColours(0, 4);
    for (int16_t i = cellsDrawn; i < kBarCells; ++i) WriteChar(kFilledCell);
    ShortString full;
    AssignText(full, "100");
    ShowPercent(full);
}
