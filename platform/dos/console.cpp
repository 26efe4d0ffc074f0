// The console on the PC itself: cells go straight into the text buffer at
// B800h, the BIOS keeps the hardware cursor and scrolls, keys come from the
// BIOS keyboard buffer.
#include "platform/console.h"

#include "platform/dos/bios.h"
#include "platform/dos/dos_program.h"
#include "platform/failure.h"

namespace {

constexpr uint16_t kTextSegment = 0xB800;
constexpr uint8_t kCtrlC = 3;
constexpr uint8_t kBlinkBit = 0x80;

uint8_t column = 1;
uint8_t row = 1;
uint8_t attribute = 0x07;
bool scanPending;
uint8_t pendingScan;

void PlaceHardwareCursor() {
    Registers regs{};
    regs.ax = 0x0200;  // set cursor position, page 0
    regs.dx = static_cast<uint16_t>((row - 1) << 8 | (column - 1));
    CallVideo(regs);
}

uint16_t CellOffset() {
    return static_cast<uint16_t>(((row - 1) * kScreenColumns + column - 1) * 2);
}

// Up one row, the new bottom row blank in the current attribute.
void ScrollUp() {
    Registers regs{};
    regs.ax = 0x0601;
    regs.bx = static_cast<uint16_t>(attribute << 8);
    regs.dx = static_cast<uint16_t>((kScreenRows - 1) << 8 | (kScreenColumns - 1));
    CallVideo(regs);
}

void LineFeed() {
    if (row == kScreenRows) {
        ScrollUp();
    } else {
        ++row;
    }
}

// Carriage return and line feed move the cursor, as on every console; every
// other code is a glyph.
void PutChar(uint8_t c) {
    if (c == '\r') {
        column = 1;
        return;
    }
    if (c == '\n') {
        LineFeed();
        return;
    }
    PokeWord(kTextSegment, CellOffset(), static_cast<uint16_t>(attribute << 8 | c));
    if (++column > kScreenColumns) {
        column = 1;
        LineFeed();
    }
}

void PutLineEnd() {
    PutChar('\r');
    PutChar('\n');
}

[[noreturn]] void EndOnBreak() {
    qem_break_noted = 0;
    PutChar('^');
    PutChar('C');
    PutLineEnd();
    PlaceHardwareCursor();
    EndProgram(255);
}

void CheckBreak() {
    if (qem_break_noted) EndOnBreak();
}

}  // namespace

void StartConsole() {
    Registers regs{};
    regs.ax = 0x0F00;  // current video mode
    CallVideo(regs);
    uint8_t mode = static_cast<uint8_t>(regs.ax & 0x7F);
    if (mode > 3 && mode != 7) {
        regs = Registers{};
        regs.ax = 0x0003;
        CallVideo(regs);
    }
    regs = Registers{};
    regs.ax = 0x0300;  // cursor position of page 0
    CallVideo(regs);
    row = static_cast<uint8_t>((regs.dx >> 8) + 1);
    column = static_cast<uint8_t>((regs.dx & 0xFF) + 1);
    if (row > kScreenRows) row = kScreenRows;
    if (column > kScreenColumns) column = kScreenColumns;
    attribute = static_cast<uint8_t>(
        PeekByte(kTextSegment, static_cast<uint16_t>(CellOffset() + 1)) & ~kBlinkBit);
}

void MoveCursor(uint8_t newColumn, uint8_t newRow) {
    if (newColumn < 1 || newColumn > kScreenColumns || newRow < 1 || newRow > kScreenRows) return;
    column = newColumn;
    row = newRow;
    PlaceHardwareCursor();
}

uint8_t CursorColumn() {
    return column;
}
uint8_t CursorRow() {
    return row;
}

void SetForeground(uint8_t colour) {
    uint8_t bits = static_cast<uint8_t>(colour & 0x0F);
    if (colour >= 16) bits |= kBlinkBit;
    attribute = static_cast<uint8_t>((attribute & 0x70) | bits);
}

void SetBackground(uint8_t colour) {
    attribute = static_cast<uint8_t>((attribute & 0x8F) | ((colour & 0x07) << 4));
}

void WriteChar(uint8_t c) {
    CheckBreak();
    PutChar(c);
    PlaceHardwareCursor();
}

void WriteText(const ShortString& text) {
    CheckBreak();
    for (uint8_t i = 0; i < text.length; ++i) PutChar(text.text[i]);
    PlaceHardwareCursor();
}

void WriteText(const char* text) {
    CheckBreak();
    for (; *text != '\0'; ++text) PutChar(static_cast<uint8_t>(*text));
    PlaceHardwareCursor();
}

void WriteLineEnd() {
    CheckBreak();
    PutLineEnd();
    PlaceHardwareCursor();
}

void ClearScreen() {
    CheckBreak();
    Registers regs{};
    regs.ax = 0x0600;  // scroll by 0 rows: blank the whole window
    regs.bx = static_cast<uint16_t>(attribute << 8);
    regs.dx = static_cast<uint16_t>((kScreenRows - 1) << 8 | (kScreenColumns - 1));
    CallVideo(regs);
    column = 1;
    row = 1;
    PlaceHardwareCursor();
}

// A Ctrl-C typed at the keyboard arrives as code 3 in the BIOS buffer (DOS
// would only see it through its own console input); it is a break as much
// as Ctrl-Break is.
bool KeyAvailable() {
    CheckBreak();
    if (scanPending) return true;
    Registers regs{};
    regs.ax = 0x0100;  // key waiting?
    CallKeyboard(regs);
    CheckBreak();
    if (regs.flags & kZeroFlag) return false;
    if ((regs.ax & 0xFF) == kCtrlC) {
        regs.ax = 0x0000;
        CallKeyboard(regs);
        EndOnBreak();
    }
    return true;
}

uint8_t GetKey() {
    CheckBreak();
    if (scanPending) {
        scanPending = false;
        return pendingScan;
    }
    Registers regs{};
    regs.ax = 0x0000;  // read a key, waiting for one
    CallKeyboard(regs);
    CheckBreak();
    uint8_t code = static_cast<uint8_t>(regs.ax & 0xFF);
    if (code == kCtrlC) EndOnBreak();
    if (code == 0) {
        scanPending = true;
        pendingScan = static_cast<uint8_t>(regs.ax >> 8);
    }
    return code;
}

void SetCursorLines(uint8_t start, uint8_t end) {
    Registers regs{};
    regs.ax = 0x0100;
    regs.cx = static_cast<uint16_t>(start << 8 | end);
    CallVideo(regs);
}

void CopyToTextBuffer(const uint8_t* image) {
    for (uint16_t offset = 0; offset < kTextBufferBytes; offset += 2) {
        PokeWord(kTextSegment, offset,
                 static_cast<uint16_t>(image[offset + 1] << 8 | image[offset]));
    }
}

uint8_t ReadTextBuffer(uint16_t offset) {
    return PeekByte(kTextSegment, offset);
}
