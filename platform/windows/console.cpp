// The PC console on a Windows console. The VGA model is the truth; the
// console is brought up to date from it at once when its last frame is a
// retrace period old, else at the next console call that finds it so, and
// always before any wait (a key, the retrace), a hand-over or the end: a
// burst of calls costs at most 70 frames a second.
//
// Until the first whole-screen change the console writes in line with the
// shell's own output, at its cursor, as a DOS program writes under the
// prompt; then it shows a screen of its own, drawn whole and diffed from
// then on.
#include "platform/console.h"

#include <string.h>

#include "platform/failure.h"
#include "platform/terminal/cp437.h"
#include "platform/terminal/key_buffer.h"
#include "platform/terminal/vga_console.h"
#include "platform/terminal/vga_text.h"
#include "platform/windows/console_break.h"
#include "platform/windows/console_device.h"
#include "platform/windows/console_places.h"
#include "platform/windows/key_records.h"
#include "platform/windows/monotonic_clock.h"
#include "platform/windows/windows_console.h"
#include "platform/windows/windows_screen.h"

namespace {

bool gStarted = false;

bool gWholeScreen = false;
bool gFrameHeld = false;
uint64_t gLastFrameNanos = 0;

// Text written in line, not yet sent: one run in one attribute.
WCHAR gInline[256];
DWORD gInlineLength = 0;
uint8_t gInlineAttribute = 0;

constexpr DWORD kKeyPollMillis = 50;

bool InLine() {
    return gStarted && !gWholeScreen && ConsoleDeviceOpen();
}

void SendInline() {
    if (gInlineLength == 0) return;
    DWORD n = gInlineLength;
    gInlineLength = 0;
    InlineText(gInline, n, gInlineAttribute);
}

void QueueInline(uint8_t c, uint8_t attribute) {
    if (gInlineLength == sizeof gInline / sizeof gInline[0] ||
        (gInlineLength > 0 && attribute != gInlineAttribute)) {
        SendInline();
    }
    gInlineAttribute = attribute;
    gInline[gInlineLength++] = static_cast<WCHAR>(Cp437Glyph(c));
}

void InlineCursorLook() {
    VgaState& vga = ConsoleVga();
    InlineCursorShape(CursorShown(vga), CursorIsUnderline(vga));
}

// What a console call changed shows within a frame, as it would in video
// memory.
void ShowNow() {
    if (!gStarted) return;
    if (!gWholeScreen) {
        SendInline();
        return;
    }
    if (MonotonicNanos() - gLastFrameNanos >= kFrameNanos) {
        FlushScreen();
    } else {
        gFrameHeld = true;
    }
}

void TakeRecord(const INPUT_RECORD& record) {
    if (record.EventType == WINDOW_BUFFER_SIZE_EVENT) {
        RedrawWholeScreen();
        return;
    }
    if (record.EventType != KEY_EVENT) return;
    const KEY_EVENT_RECORD& event = record.Event.KeyEvent;
    KeyRecord key = {event.bKeyDown != 0, event.wVirtualKeyCode, event.wVirtualScanCode,
                     event.uChar.UnicodeChar, event.dwControlKeyState};
    uint16_t word = KeyWordOfRecord(key);
    if (word == kNoKey) return;
    WORD repeat = event.wRepeatCount > 0 ? event.wRepeatCount : 1;
    for (WORD i = 0; i < repeat; ++i) BufferKey(word);
}

// Brings the screen up to date, then waits up to `millis` for console
// input or a break and takes what input came.
void WaitForInput(DWORD millis) {
    FlushScreen();
    HANDLE input = ConsoleInputHandle();
    HANDLE handles[2] = {input, ConsoleBreakEvent()};
    DWORD woke = WaitForMultipleObjects(2, handles, FALSE, millis);
    if (woke == WAIT_FAILED) FailStop(kErrorDiskBase + 11, kAtWindowsConsoleInput);
    if (woke != WAIT_OBJECT_0) return;
    DWORD waiting = 0;
    if (!GetNumberOfConsoleInputEvents(input, &waiting)) {
        FailStop(kErrorDiskBase + 11, kAtWindowsConsoleInput);  // device read fault
    }
    if (waiting == 0) return;
    INPUT_RECORD records[64];
    DWORD got = 0;
    if (!ReadConsoleInputW(input, records, waiting < 64 ? waiting : 64, &got)) {
        FailStop(kErrorDiskBase + 11, kAtWindowsConsoleInput);
    }
    for (DWORD i = 0; i < got; ++i) TakeRecord(records[i]);
}

void CheckBreak() {
    if (!TakeConsoleBreak()) return;
    ReleaseConsole();
    WriteAfterRelease("^C\r\n");
    EndProgram(255);
}

}  // namespace

void BeginConsoleCall() {}

void EndConsoleCall() {
    ShowNow();
}

void CheckConsoleBreak() {
    CheckBreak();
}

void MirrorGlyph(uint8_t c, uint8_t attribute) {
    if (InLine()) QueueInline(c, attribute);
}

void MirrorCarriageReturn() {
    if (!InLine()) return;
    SendInline();
    InlineCarriageReturn();
}

void MirrorLineFeed() {
    if (!InLine()) return;
    SendInline();
    InlineLineFeed();
}

void MirrorCursorMove(int columns, int rows) {
    if (!InLine()) return;
    SendInline();
    InlineMove(columns, rows);
}

void MirrorCursorShape() {
    if (InLine()) InlineCursorLook();
}

bool ConsoleShown() {
    return gStarted && ConsoleDeviceOpen();
}

void FlushScreen() {
    if (!gStarted) return;
    SendInline();
    if (!gWholeScreen || !ConsoleDeviceOpen()) return;
    gFrameHeld = false;
    DrawWholeScreen(ConsoleVga());
    gLastFrameNanos = MonotonicNanos();
}

void RedrawWholeScreen() {
    ForgetDrawnScreen();
    if (InLine()) InlineCursorLook();
}

void TakeWholeScreen() {
    gWholeScreen = true;
}

void StartConsole() {
    if (gStarted) ReleaseConsole();
    ResetConsoleVga();
    ClearKeyBuffer();
    gWholeScreen = false;
    gFrameHeld = false;
    gLastFrameNanos = 0;
    gInlineLength = 0;
    uint8_t column = 1, row = 1, attribute = 0x07;
    if (!OpenConsoleDevice(column, row, attribute)) {
        FailStop(kErrorDiskBase + 2, kAtWindowsConsoleStart);  // drive not ready
    }
    gStarted = true;
    VgaState& vga = ConsoleVga();
    vga.cursorColumn = column;
    vga.cursorRow = row;
    vga.text[CellOffset(column, row) + 1] = attribute;
    SetCurrentAttribute(attribute);
}

bool KeyAvailable() {
    CheckBreak();
    if (KeyByteWaiting()) return true;
    if (!ConsoleShown()) return false;
    WaitForInput(kKeyPollMillis);
    CheckBreak();
    return KeysBuffered() > 0;
}

uint8_t GetKey() {
    CheckBreak();
    while (!KeyByteWaiting()) {
        // Without the console no key will ever come: waiting would hang.
        if (!ConsoleShown()) FailStop(kErrorReadPastEnd, kAtWindowsConsoleInput);
        WaitForInput(INFINITE);
        CheckBreak();
    }
    return TakeKeyByte();
}
