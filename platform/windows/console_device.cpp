// The console's handles, modes and screens. Everything that touches the
// console's state runs under one lock, since closing the window gives the
// console back from the control handler's thread.
#include "platform/windows/console_device.h"

#include <string.h>

#include "platform/failure.h"
#include "platform/terminal/renderer.h"
#include "platform/windows/console_break.h"
#include "platform/windows/console_cells.h"
#include "platform/windows/console_places.h"
#include "platform/windows/windows_console.h"
#include "platform/windows/windows_screen.h"

namespace {

constexpr uint16_t kFailedWrite = kErrorDiskBase + 10;  // device write fault
constexpr SHORT kColumns = kScreenColumns;
constexpr SHORT kRows = kScreenRows;
constexpr uint16_t kCells = kScreenRows * kScreenColumns;

SRWLOCK gLock = SRWLOCK_INIT;
// Set last when opening and cleared, under gLock, before giving back, so whichever of
// ReleaseConsole and GiveBackConsoleAtClose comes first restores the console and the other
// returns.
bool gOpen = false;
// While lent, the console already has its saved modes, so the inline and drawing calls do nothing
// and a release skips GiveBack.
bool gLent = false;
HANDLE gIn = INVALID_HANDLE_VALUE;
HANDLE gOut = INVALID_HANDLE_VALUE;  // the buffer the shell writes to
ConsoleOutput gOutput = ConsoleOutput::kCells;

// As found, to be given back.
DWORD gSavedInMode = 0;
DWORD gSavedOutMode = 0;
WORD gSavedAttributes = 0x07;
CONSOLE_CURSOR_INFO gSavedCursor = {25, TRUE};
CONSOLE_SCREEN_BUFFER_INFOEX gSavedInfo;
bool gSavedInfoKnown = false;

// Our modes: processed input without line editing or echo (Ctrl-C stays a
// signal), window size events, no quick edit (a selection would stop the
// program's output); output without wrapping at the last column, so that
// writing column 80 never scrolls.
constexpr DWORD kInMode = ENABLE_PROCESSED_INPUT | ENABLE_WINDOW_INPUT | ENABLE_EXTENDED_FLAGS;
DWORD gOutMode = ENABLE_PROCESSED_OUTPUT;
// The colour last set on gOut. 0xFFFF can't equal a wanted attribute, which is masked to 0x7F, so
// it makes the next InlineText set its colour.
WORD gInlineAttributes = 0xFFFF;

bool gOnOwnScreen = false;
bool gLineOpen = false;  // the shell's cursor was left within a line

// The cells path: a screen buffer of our own.
HANDLE gOwn = INVALID_HANDLE_VALUE;
CHAR_INFO gWanted[kCells];
// The cells last written to gOwn, to be compared with gWanted; they mean something only while
// gShownKnown is true.
CHAR_INFO gShown[kCells];
bool gShownKnown = false;
CellColours gColours = CellColours::kCut;
bool gColoursChosen = false;
COLORREF gTable[16];
bool gTableKnown = false;
bool gTableTouched = false;
COORD gShownCursor = {-1, -1};
CONSOLE_CURSOR_INFO gShownCursorInfo = {0, FALSE};
bool gCursorKnown = false;

// The VT path: the terminal renderer onto the alternate screen.
Frame gFrame;
char gRendered[kRenderBytesMax];
// As many units as gRendered has bytes is enough: UTF-8 never turns into more UTF-16 units than it
// had bytes.
WCHAR gWide[kRenderBytesMax];
uint16_t gRows = kScreenRows;
uint16_t gCols = kScreenColumns;
bool gPaletteTouched = false;

[[noreturn]] void FailedWrite() {
    FailStop(kFailedWrite, kAtWindowsConsoleOutput);
}

// WriteConsoleW may take only part of the text, so the rest is offered again. A success that wrote
// nothing counts as a failure, since the loop would otherwise never end.
void Write(HANDLE out, const WCHAR* text, DWORD length) {
    while (length > 0) {
        DWORD written = 0;
        if (!WriteConsoleW(out, text, length, &written, nullptr) || written == 0) FailedWrite();
        text += written;
        length -= written;
    }
}

void WriteVt(const char* bytes, size_t n) {
    int wide = MultiByteToWideChar(CP_UTF8, 0, bytes, static_cast<int>(n), gWide,
                                   static_cast<int>(sizeof gWide / sizeof gWide[0]));
    if (n > 0 && wide <= 0) FailedWrite();
    Write(gOut, gWide, static_cast<DWORD>(wide));
}

void WriteVt(const char* text) {
    WriteVt(text, strlen(text));
}

bool BufferInfo(HANDLE out, CONSOLE_SCREEN_BUFFER_INFO& info) {
    return GetConsoleScreenBufferInfo(out, &info) != 0;
}

// Windows' console takes the window's right and bottom as one past the last
// cell here, and would shrink the window by one; a console that reads them
// as they were read back (Wine) refuses the larger window, and gets them so.
bool SetInfo(HANDLE out, CONSOLE_SCREEN_BUFFER_INFOEX info) {
    // Works on a copy so that the second try has the values as read: a window of 0 to 79 by 0 to
    // 24 is first sent with 80 and 25, then with 79 and 24.
    CONSOLE_SCREEN_BUFFER_INFOEX widened = info;
    ++widened.srWindow.Right;
    ++widened.srWindow.Bottom;
    return SetConsoleScreenBufferInfoEx(out, &widened) != 0 ||
           SetConsoleScreenBufferInfoEx(out, &info) != 0;
}

bool ReadInfo(HANDLE out, CONSOLE_SCREEN_BUFFER_INFOEX& info) {
    memset(&info, 0, sizeof info);
    // The call refuses a structure whose size field isn't filled in.
    info.cbSize = sizeof info;
    return GetConsoleScreenBufferInfoEx(out, &info) != 0;
}

// Asks for virtual-terminal output and sees whether the console does it:
// the probe's move, written at the start of the cursor's row, then what it
// may have printed there put back.
ConsoleOutput ProbeOutput() {
    VtProbe probe = {};
    probe.modeAccepted = SetConsoleMode(gOut, gSavedOutMode | ENABLE_PROCESSED_OUTPUT |
                                                  ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
    if (!probe.modeAccepted) return ConsoleOutput::kCells;
    CONSOLE_SCREEN_BUFFER_INFO info;
    // The row must be wider than the probe's four characters, so that a console that prints them
    // doesn't run into the row's end and blur where the cursor went.
    if (!BufferInfo(gOut, info) || info.dwSize.X <= static_cast<SHORT>(kVtProbeLength)) {
        return ConsoleOutput::kCells;
    }
    COORD cursor = info.dwCursorPosition;
    CHAR_INFO saved[kVtProbeLength];
    SMALL_RECT area = {0, cursor.Y, static_cast<SHORT>(kVtProbeLength - 1), cursor.Y};
    bool read = ReadConsoleOutputW(gOut, saved, {kVtProbeLength, 1}, {0, 0}, &area) != 0;
    SetConsoleCursorPosition(gOut, {0, cursor.Y});
    DWORD written = 0;
    WriteConsoleW(gOut, kVtProbe, kVtProbeLength, &written, nullptr);
    CONSOLE_SCREEN_BUFFER_INFO after;
    // The cursor is read before the cells and the old position are put back, as that restoring
    // would wipe out the answer.
    bool located = BufferInfo(gOut, after);
    if (read) {
        area = {0, cursor.Y, static_cast<SHORT>(kVtProbeLength - 1), cursor.Y};
        WriteConsoleOutputW(gOut, saved, {kVtProbeLength, 1}, {0, 0}, &area);
    }
    SetConsoleCursorPosition(gOut, cursor);
    if (!located) return ConsoleOutput::kCells;
    // The probe began at column 0, so an interpreting console ends at column 2 of the same row and
    // gets the VT path; one that printed four characters ends at column 4 and gets cells.
    probe.beforeColumn = 0;
    probe.beforeRow = cursor.Y;
    probe.afterColumn = after.dwCursorPosition.X;
    probe.afterRow = after.dwCursorPosition.Y;
    return ChooseConsoleOutput(probe);
}

void WindowSize(uint16_t& rows, uint16_t& cols) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    rows = kScreenRows;
    cols = kScreenColumns;
    if (!BufferInfo(gOut, info)) return;
    // The window's edges are inclusive, hence the added one: top 0 and bottom 24 are 25 rows. If
    // the read failed, 25 by 80 stands.
    rows = static_cast<uint16_t>(info.srWindow.Bottom - info.srWindow.Top + 1);
    cols = static_cast<uint16_t>(info.srWindow.Right - info.srWindow.Left + 1);
}

// Our buffer is the screen, 80x25: made at least that, the window made
// exactly that where the console lets it, and the buffer then cut to it.
// A console whose window stays larger shows the screen at its top left.
void SizeOwnScreen() {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!BufferInfo(gOwn, info)) return;
    SHORT windowCols = static_cast<SHORT>(info.srWindow.Right - info.srWindow.Left + 1);
    SHORT windowRows = static_cast<SHORT>(info.srWindow.Bottom - info.srWindow.Top + 1);
    // A buffer can't be smaller than its window, nor a window larger than its buffer, which fixes
    // the order. A 120x30 window first gets a 120x30 buffer, then shrinks to 80x25, and only then
    // can the buffer follow. If the window won't shrink, the last call fails and the larger buffer
    // stays.
    COORD size = {windowCols > kColumns ? windowCols : kColumns,
                  windowRows > kRows ? windowRows : kRows};
    SetConsoleScreenBufferSize(gOwn, size);
    SMALL_RECT window = {0, 0, kColumns - 1, kRows - 1};
    SetConsoleWindowInfo(gOwn, TRUE, &window);
    SetConsoleScreenBufferSize(gOwn, {kColumns, kRows});
}

// Whether the console shows the table it is given: a table of its own,
// unlike any other, set and read back, before anything is drawn.
void ChooseCellColours() {
    gColoursChosen = true;
    // The cut colours are the answer for each early return below; only a table that reads back
    // equal changes it.
    gColours = CellColours::kCut;
    CONSOLE_SCREEN_BUFFER_INFOEX info;
    if (!ReadInfo(gOwn, info)) return;
    uint32_t wanted[16], readBack[16];
    for (int i = 0; i < 16; ++i) {
        // Sixteen different colours, from 1,2,3 for entry 0 to 241,242,243 for entry 15, so a
        // console that keeps its own table is not taken for one that obeys.
        info.ColorTable[i] = RGB(i * 16 + 1, i * 16 + 2, i * 16 + 3);
        wanted[i] = info.ColorTable[i];
    }
    if (!SetInfo(gOwn, info)) return;
    gTableTouched = true;
    CONSOLE_SCREEN_BUFFER_INFOEX check;
    if (!ReadInfo(gOwn, check)) return;
    for (int i = 0; i < 16; ++i) readBack[i] = check.ColorTable[i];
    if (ConsoleTakesColourTable(wanted, readBack)) gColours = CellColours::kTable;
    // The buffer may now hold the test colours, so the next draw must set the real table whatever
    // gTable says.
    gTableKnown = false;
}

void SetColourTable(const COLORREF (&table)[16]) {
    CONSOLE_SCREEN_BUFFER_INFOEX info;
    // The set call replaces size, window and attributes too, so the present values are read first
    // and only the colours changed. gTable is updated after success alone, so a refused table is
    // tried again at the next draw.
    if (!ReadInfo(gOwn, info)) return;
    memcpy(info.ColorTable, table, sizeof info.ColorTable);
    if (!SetInfo(gOwn, info)) return;
    memcpy(gTable, table, sizeof gTable);
    gTableKnown = true;
}

void EnterOwnScreen() {
    gLineOpen = false;
    CONSOLE_SCREEN_BUFFER_INFO info;
    // Noted before the switch, while the cursor is still the shell's; LeaveOwnScreen uses it to
    // decide whether a line break is needed.
    if (BufferInfo(gOut, info)) gLineOpen = info.dwCursorPosition.X != 0;
    if (gOutput == ConsoleOutput::kVirtualTerminal) {
        // Resets the attributes, enters the alternate screen and turns wrapping off, so that
        // filling the last column doesn't scroll.
        WriteVt("\x1b[0m\x1b[?1049h\x1b[?7l");
        WindowSize(gRows, gCols);
        ForgetFrame(gFrame);
    } else {
        // The buffer is kept while the console is lent and used again afterwards; ReleaseConsole
        // closes it.
        if (gOwn == INVALID_HANDLE_VALUE) {
            gOwn = CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                             CONSOLE_TEXTMODE_BUFFER, nullptr);
            if (gOwn == INVALID_HANDLE_VALUE) FailedWrite();
        }
        // An output mode belongs to one buffer, so what TakeModes set on gOut doesn't reach this
        // one.
        SetConsoleMode(gOwn, ENABLE_PROCESSED_OUTPUT);
        if (!SetConsoleActiveScreenBuffer(gOwn)) FailedWrite();
        SizeOwnScreen();
        if (!gColoursChosen) ChooseCellColours();
        gShownKnown = false;
        gTableKnown = false;
        gCursorKnown = false;
    }
    gOnOwnScreen = true;
}

// Back to the shell's buffer, on a line of its own.
void LeaveOwnScreen() {
    if (!gOnOwnScreen) return;
    gOnOwnScreen = false;
    if (gOutput == ConsoleOutput::kVirtualTerminal) {
        // Undoes EnterOwnScreen's sequences, wrapping included, and gives back a visible cursor of
        // the default shape.
        WriteVt("\x1b[?1049l\x1b[0m\x1b[?25h\x1b[?7h\x1b[0 q");
    } else {
        SetConsoleActiveScreenBuffer(gOut);
    }
    if (gLineOpen) {
        DWORD written = 0;
        // Written directly and not through Write, so that a refused line break doesn't stop the
        // rest of the give-back.
        WriteConsoleW(gOut, L"\r\n", 2, &written, nullptr);
        gLineOpen = false;
    }
}

void DrawCells(const VgaState& vga) {
    if (gColours == CellColours::kTable) {
        COLORREF table[16];
        ModelColourTable(vga, table);
        // The table goes out before the cells, and only when it differs from the last one set, so
        // a steady palette costs no calls.
        if (!gTableKnown || memcmp(table, gTable, sizeof table) != 0) SetColourTable(table);
    }
    ModelCells(vga, gColours, gWanted);
    for (SHORT row = 0; row < kRows; ++row) {
        const CHAR_INFO* wanted = gWanted + row * kColumns;
        const CHAR_INFO* shown = gShown + row * kColumns;
        // The span to write in this row, the whole row when nothing is known of the screen. With
        // changes at columns 10 and 14 alone, the scans stop at 10 and 14 and five cells are
        // written.
        SHORT first = 0, last = kColumns - 1;
        if (gShownKnown) {
            while (first < kColumns &&
                   wanted[first].Char.UnicodeChar == shown[first].Char.UnicodeChar &&
                   wanted[first].Attributes == shown[first].Attributes) {
                ++first;
            }
            if (first == kColumns) continue;
            // Needs no lower bound: the cell at `first` is known to differ, so the scan stops
            // there at the latest.
            while (wanted[last].Char.UnicodeChar == shown[last].Char.UnicodeChar &&
                   wanted[last].Attributes == shown[last].Attributes) {
                --last;
            }
        }
        SMALL_RECT area = {first, row, last, row};
        if (!WriteConsoleOutputW(gOwn, wanted + first, {static_cast<SHORT>(last - first + 1), 1},
                                 {0, 0}, &area)) {
            FailedWrite();
        }
    }
    // Reached only when every row's write succeeded, since FailedWrite doesn't return; gShown thus
    // never claims cells that were refused.
    memcpy(gShown, gWanted, sizeof gShown);
    gShownKnown = true;
    // The model counts the cursor from 1, the console from 0.
    COORD cursor = {static_cast<SHORT>(vga.cursorColumn - 1),
                    static_cast<SHORT>(vga.cursorRow - 1)};
    // The size is the percentage of the cell that is filled: 25 for an underline, 100 for a block.
    CONSOLE_CURSOR_INFO look = {CursorIsUnderline(vga) ? 25u : 100u,
                                CursorShown(vga) ? TRUE : FALSE};
    if (!gCursorKnown || cursor.X != gShownCursor.X || cursor.Y != gShownCursor.Y) {
        SetConsoleCursorPosition(gOwn, cursor);
        gShownCursor = cursor;
    }
    if (!gCursorKnown || look.dwSize != gShownCursorInfo.dwSize ||
        look.bVisible != gShownCursorInfo.bVisible) {
        SetConsoleCursorInfo(gOwn, &look);
        gShownCursorInfo = look;
    }
    gCursorKnown = true;
}

void DrawVt(const VgaState& vga) {
    size_t n = RenderScreen(vga, gRows, gCols, gFrame, gRendered, sizeof gRendered);
    // Raised here and lowered only by GiveBack, once it has sent the sequence that resets the
    // palette.
    if (gFrame.paletteKnown) gPaletteTouched = true;
    if (n > 0) WriteVt(gRendered, n);
}

// The console's modes and colours as found; the shell's buffer active.
void GiveBack() {
    // The caller holds gLock. The own screen is left and the palette reset while gOut still
    // interprets sequences; the saved mode set after that may not, and would print them as text.
    LeaveOwnScreen();
    if (gPaletteTouched) {
        WriteVt("\x1b]104\x07");
        gPaletteTouched = false;
    }
    SetConsoleMode(gIn, gSavedInMode);
    SetConsoleMode(gOut, gSavedOutMode);
    SetConsoleTextAttribute(gOut, gSavedAttributes);
    // The shell may change the colour while it has the console, so the next inline text must set
    // its own again.
    gInlineAttributes = 0xFFFF;
    SetConsoleCursorInfo(gOut, &gSavedCursor);
    if (gTableTouched && gSavedInfoKnown) {
        // Consoles that keep one table for all their buffers show the
        // shell's text in it again.
        CONSOLE_SCREEN_BUFFER_INFOEX now;
        // Read afresh so that only the colours go back to the saved ones, while the buffer keeps
        // the size and window it has now.
        if (ReadInfo(gOut, now)) {
            memcpy(now.ColorTable, gSavedInfo.ColorTable, sizeof now.ColorTable);
            SetInfo(gOut, now);
        }
        gTableTouched = false;
    }
}

void TakeModes() {
    SetConsoleMode(gIn, kInMode);
    SetConsoleMode(gOut, gOutMode);
}

// An SRW lock can't be taken twice by one thread. The helpers above therefore rely on their caller
// holding it, and a function that takes it must not call another that does.
struct Locked {
    Locked() { AcquireSRWLockExclusive(&gLock); }
    ~Locked() { ReleaseSRWLockExclusive(&gLock); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
};

}  // namespace

bool OpenConsoleDevice(uint8_t& column, uint8_t& row, uint8_t& attribute) {
    Locked locked;
    gIn = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      nullptr, OPEN_EXISTING, 0, nullptr);
    gOut = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, OPEN_EXISTING, 0, nullptr);
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (gIn == INVALID_HANDLE_VALUE || gOut == INVALID_HANDLE_VALUE ||
        !GetConsoleMode(gIn, &gSavedInMode) || !GetConsoleMode(gOut, &gSavedOutMode) ||
        !BufferInfo(gOut, info)) {
        // Either handle may have opened before something failed. Both are closed and reset, so
        // WriteAfterRelease finds no console to write to.
        if (gIn != INVALID_HANDLE_VALUE) CloseHandle(gIn);
        if (gOut != INVALID_HANDLE_VALUE) CloseHandle(gOut);
        gIn = gOut = INVALID_HANDLE_VALUE;
        return false;
    }
    // The state is saved before ProbeOutput, which already changes the output mode.
    gSavedAttributes = info.wAttributes;
    GetConsoleCursorInfo(gOut, &gSavedCursor);
    gSavedInfoKnown = ReadInfo(gOut, gSavedInfo);
    gOutput = ProbeOutput();
    gOutMode = ENABLE_PROCESSED_OUTPUT;
    if (gOutput == ConsoleOutput::kVirtualTerminal) gOutMode |= ENABLE_VIRTUAL_TERMINAL_PROCESSING;
    TakeModes();
    gFrame.tier = ColourTier::kPalette;
    gFrame.blinks = true;
    gOnOwnScreen = false;
    gLent = false;
    gInlineAttributes = 0xFFFF;
    // The row counts from the window's top, not the buffer's: cursor row 130 in a window starting
    // at 120 gives 11. The column counts from the buffer's left edge, and column 99 is clamped to
    // 80.
    int r = info.dwCursorPosition.Y - info.srWindow.Top + 1;
    int c = info.dwCursorPosition.X + 1;
    row = static_cast<uint8_t>(r < 1 ? 1 : (r > kScreenRows ? kScreenRows : r));
    column = static_cast<uint8_t>(c < 1 ? 1 : (c > kScreenColumns ? kScreenColumns : c));
    // Bit 7 is a bright background to the console but blink in the VGA model, so it is dropped.
    attribute = static_cast<uint8_t>(info.wAttributes & 0x7F);
    WatchConsoleBreaks();
    gOpen = true;
    return true;
}

bool ConsoleDeviceOpen() {
    return gOpen && !gLent;
}

ConsoleOutput ConsoleDeviceOutput() {
    return gOutput;
}

void InlineText(const WCHAR* text, DWORD length, uint8_t attribute) {
    Locked locked;
    if (!gOpen || gLent) return;
    WORD wanted = attribute & 0x7F;
    if (wanted != gInlineAttributes) {
        SetConsoleTextAttribute(gOut, wanted);
        gInlineAttributes = wanted;
    }
    Write(gOut, text, length);
}

void InlineCarriageReturn() {
    Locked locked;
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!gOpen || gLent || !BufferInfo(gOut, info)) return;
    // The row is a buffer row, so the cursor stays on its line however far the buffer has
    // scrolled.
    SetConsoleCursorPosition(gOut, {0, info.dwCursorPosition.Y});
}

void InlineLineFeed() {
    Locked locked;
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!gOpen || gLent || !BufferInfo(gOut, info)) return;
    COORD cursor = info.dwCursorPosition;
    // In a buffer of 300 rows, row 298 simply moves to 299. From 299 a line feed is written to
    // make the console scroll; it may also move the cursor to column 0, so the old column is set
    // again below.
    if (cursor.Y + 1 < info.dwSize.Y) {
        ++cursor.Y;
    } else {
        // The bottom of the buffer: the console scrolls it.
        Write(gOut, L"\n", 1);
        if (BufferInfo(gOut, info)) cursor.Y = info.dwCursorPosition.Y;
    }
    SetConsoleCursorPosition(gOut, cursor);
}

void InlineMove(int columns, int rows) {
    Locked locked;
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!gOpen || gLent || !BufferInfo(gOut, info)) return;
    int x = info.dwCursorPosition.X + columns;
    int y = info.dwCursorPosition.Y + rows;
    // Clamped to the buffer, not the window, and while still an int, so that a large move can't
    // wrap when narrowed to SHORT.
    x = x < 0 ? 0 : (x >= info.dwSize.X ? info.dwSize.X - 1 : x);
    y = y < 0 ? 0 : (y >= info.dwSize.Y ? info.dwSize.Y - 1 : y);
    SetConsoleCursorPosition(gOut, {static_cast<SHORT>(x), static_cast<SHORT>(y)});
}

void InlineCursorShape(bool shown, bool underline) {
    Locked locked;
    if (!gOpen || gLent) return;
    CONSOLE_CURSOR_INFO look = {underline ? 25u : 100u, shown ? TRUE : FALSE};
    SetConsoleCursorInfo(gOut, &look);
}

void DrawWholeScreen(const VgaState& vga) {
    Locked locked;
    if (!gOpen || gLent) return;
    // The first draw after opening or after a lend switches screens here; until then text has gone
    // in line with the shell's.
    if (!gOnOwnScreen) EnterOwnScreen();
    if (gOutput == ConsoleOutput::kVirtualTerminal) {
        DrawVt(vga);
    } else {
        DrawCells(vga);
    }
}

void ForgetDrawnScreen() {
    Locked locked;
    gShownKnown = false;
    gTableKnown = false;
    gCursorKnown = false;
    // Only the VT renderer is given a window size; the cells path draws 80x25 whatever the window
    // is.
    if (gOpen && gOutput == ConsoleOutput::kVirtualTerminal) WindowSize(gRows, gCols);
    ForgetFrame(gFrame);
}

HANDLE ConsoleInputHandle() {
    return gIn;
}

void WriteAfterRelease(const char* text) {
    if (gOut == INVALID_HANDLE_VALUE) return;
    WCHAR wide[64];
    DWORD n = 0;
    // Each byte is widened as it stands, which suits ASCII, and text beyond 64 characters is
    // dropped. gOut is still usable here because ReleaseConsole leaves it open.
    for (; text[n] != '\0' && n < 64; ++n) wide[n] = static_cast<WCHAR>(text[n]);
    DWORD written = 0;
    WriteConsoleW(gOut, wide, n, &written, nullptr);
}

void ReleaseConsole() {
    // Flushed before locking, because drawing takes gLock itself. gOpen is then tested again under
    // the lock, as the window may have closed in between.
    if (gOpen) FlushScreen();
    Locked locked;
    if (!gOpen) return;
    gOpen = false;
    if (!gLent) GiveBack();
    gLent = false;
    if (gOwn != INVALID_HANDLE_VALUE) {
        CloseHandle(gOwn);
        gOwn = INVALID_HANDLE_VALUE;
    }
    // A console opened later is tested for its colour table anew.
    gColoursChosen = false;
}

void GiveBackConsoleAtClose() {
    Locked locked;
    if (!gOpen) return;
    gOpen = false;
    if (!gLent) GiveBack();
}

void LendConsole() {
    if (gOpen) FlushScreen();
    Locked locked;
    if (!gOpen || gLent) return;
    // Must come before gLent is set, and leaves the own screen, so the first draw after
    // TakeBackConsole enters it again.
    GiveBack();
    gLent = true;
}

void TakeBackConsole() {
    {
        // The lock is held for this block only, since the redraw below needs it. gLent has to be
        // false by then, or DrawWholeScreen would return without drawing.
        Locked locked;
        if (!gOpen || !gLent) return;
        gLent = false;
        TakeModes();
    }
    RedrawWholeScreen();
    FlushScreen();
}
