#include "platform/terminal/vga_console.h"

#include <string.h>

#include "platform/console.h"
#include "platform/terminal/vga_text.h"

namespace {

constexpr uint32_t kEveryRow = (1u << kScreenRows) - 1;

VgaState gVga;
bool gVgaReady = false;
uint8_t gAttribute = 0x07;
uint32_t gChangedRows = kEveryRow;

void MarkRow(uint8_t row) {
    gChangedRows |= 1u << (row - 1);
}

void LineFeed() {
    VgaState& vga = ConsoleVga();
    if (TextLineFeed(vga, gAttribute)) {
        gChangedRows = kEveryRow;
    } else {
        MarkRow(vga.cursorRow);
    }
}

}  // namespace

VgaState& ConsoleVga() {
    if (!gVgaReady) ResetConsoleVga();
    return gVga;
}

void ResetConsoleVga() {
    ResetVga(gVga);
    gVgaReady = true;
}

void PutConsoleChar(uint8_t c) {
    VgaState& vga = ConsoleVga();
    MarkRow(vga.cursorRow);
    if (c == '\r') {
        vga.cursorColumn = 1;
        MirrorCarriageReturn();
        return;
    }
    if (c == '\n') {
        LineFeed();
        MirrorLineFeed();
        return;
    }
    PutCell(vga, c, gAttribute);
    MirrorGlyph(c, gAttribute);
    if (StepCursor(vga)) return;
    LineFeed();
    // The terminal may be wider than 80 columns, and need not wrap.
    MirrorCarriageReturn();
    MirrorLineFeed();
}

uint8_t CurrentAttribute() {
    return gAttribute;
}

void SetCurrentAttribute(uint8_t attribute) {
    gAttribute = attribute;
}

void TakeAttributeUnderCursor() {
    VgaState& vga = ConsoleVga();
    gAttribute = vga.text[CellOffset(vga.cursorColumn, vga.cursorRow) + 1] & 0x7F;
}

uint32_t TakeChangedRows() {
    uint32_t rows = gChangedRows;
    gChangedRows = 0;
    return rows;
}

void MarkAllRowsChanged() {
    gChangedRows = kEveryRow;
}

void MoveCursor(uint8_t column, uint8_t row) {
    if (column < 1 || column > kScreenColumns || row < 1 || row > kScreenRows) return;
    BeginConsoleCall();
    VgaState& vga = ConsoleVga();
    MirrorCursorMove(column - vga.cursorColumn, row - vga.cursorRow);
    MarkRow(vga.cursorRow);
    vga.cursorColumn = column;
    vga.cursorRow = row;
    MarkRow(row);
    EndConsoleCall();
}

uint8_t CursorColumn() {
    return ConsoleVga().cursorColumn;
}

uint8_t CursorRow() {
    return ConsoleVga().cursorRow;
}

void SetForeground(uint8_t colour) {
    gAttribute = WithForeground(gAttribute, colour);
}

void SetBackground(uint8_t colour) {
    gAttribute = WithBackground(gAttribute, colour);
}

void WriteChar(uint8_t c) {
    BeginConsoleCall();
    CheckConsoleBreak();
    PutConsoleChar(c);
    EndConsoleCall();
}

void WriteText(const ShortString& text) {
    BeginConsoleCall();
    CheckConsoleBreak();
    for (uint8_t i = 0; i < text.length; ++i) PutConsoleChar(text.text[i]);
    EndConsoleCall();
}

void WriteText(const char* text) {
    BeginConsoleCall();
    CheckConsoleBreak();
    for (; *text != '\0'; ++text) PutConsoleChar(static_cast<uint8_t>(*text));
    EndConsoleCall();
}

void WriteLineEnd() {
    BeginConsoleCall();
    CheckConsoleBreak();
    PutConsoleChar('\r');
    PutConsoleChar('\n');
    EndConsoleCall();
}

void ClearScreen() {
    BeginConsoleCall();
    CheckConsoleBreak();
    TakeWholeScreen();
    ClearText(ConsoleVga(), gAttribute);
    EndConsoleCall();
}

void SetCursorLines(uint8_t start, uint8_t end) {
    BeginConsoleCall();
    VgaState& vga = ConsoleVga();
    vga.cursorStart = start;
    vga.cursorEnd = end;
    MarkRow(vga.cursorRow);
    MirrorCursorShape();
    EndConsoleCall();
}

void CopyToTextBuffer(const uint8_t* image) {
    BeginConsoleCall();
    TakeWholeScreen();
    memcpy(ConsoleVga().text, image, kTextBufferBytes);
    EndConsoleCall();
}

uint8_t ReadTextBuffer(uint16_t offset) {
    return offset < kTextBufferBytes ? ConsoleVga().text[offset] : 0;
}
