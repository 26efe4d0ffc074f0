// The console of the recording platform: the text buffer, cursor and
// current attribute in the adapter model, keys from the script.
#include "platform/console.h"

#include <string.h>

#include "platform/recorder/recording.h"
#include "platform/terminal/vga_text.h"

namespace {

// Every character written and every line feed or clear uses this one attribute, so a colour change
// affects only what is drawn after it.
uint8_t attribute = 0x07;

// Carriage return only resets the column and line feed only calls TextLineFeed, so a full line end
// needs both, as WriteLineEnd sends them. Any other byte goes to PutCell as a character.
void PutChar(uint8_t c) {
    VgaState& vga = RecordedVga();
    if (c == '\r') {
        vga.cursorColumn = 1;
        return;
    }
    if (c == '\n') {
        TextLineFeed(vga, attribute);
        return;
    }
    PutCell(vga, c, attribute);
    if (!StepCursor(vga)) TextLineFeed(vga, attribute);
}

}  // namespace

void StartConsole() {
    VgaState& vga = RecordedVga();
    // A cell is the character byte, then its attribute, hence the + 1. The mask drops the top bit:
    // 0x9F under the cursor is taken up as 0x1F.
    attribute =
        static_cast<uint8_t>(vga.text[CellOffset(vga.cursorColumn, vga.cursorRow) + 1] & 0x7F);
}

void MoveCursor(uint8_t column, uint8_t row) {
    // Positions count from 1. A move with either coordinate out of range is ignored whole, leaving
    // the cursor where it was.
    if (column < 1 || column > kScreenColumns || row < 1 || row > kScreenRows) return;
    RecordedVga().cursorColumn = column;
    RecordedVga().cursorRow = row;
}

uint8_t CursorColumn() {
    return RecordedVga().cursorColumn;
}

uint8_t CursorRow() {
    return RecordedVga().cursorRow;
}

void SetForeground(uint8_t colour) {
    attribute = WithForeground(attribute, colour);
}

void SetBackground(uint8_t colour) {
    attribute = WithBackground(attribute, colour);
}

void WriteChar(uint8_t c) {
    PutChar(c);
}

void WriteText(const ShortString& text) {
    for (uint8_t i = 0; i < text.length; ++i) PutChar(text.text[i]);
}

void WriteText(const char* text) {
    for (; *text != '\0'; ++text) PutChar(static_cast<uint8_t>(*text));
}

void WriteLineEnd() {
    PutChar('\r');
    PutChar('\n');
}

void ClearScreen() {
    ClearText(RecordedVga(), attribute);
}

// A poll that finds no key lets a frame pass, as a real wait loop spends
// its time.
bool KeyAvailable() {
    if (KeyDue()) return true;
    NextTick();
    return KeyDue();
}

uint8_t GetKey() {
    return TakeKey();
}

void SetCursorLines(uint8_t start, uint8_t end) {
    RecordedVga().cursorStart = start;
    RecordedVga().cursorEnd = end;
}

void CopyToTextBuffer(const uint8_t* image) {
    memcpy(RecordedVga().text, image, kTextBufferBytes);
}

uint8_t ReadTextBuffer(uint16_t offset) {
    // An offset past the buffer reads as 0 rather than touching memory beyond it.
    return offset < kTextBufferBytes ? RecordedVga().text[offset] : 0;
}
