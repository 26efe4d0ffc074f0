// Placeholders until the console lands: every call ends the program.
#include <windows.h>

#include "platform/console.h"
#include "platform/ports.h"
#include "platform/windows/windows_console.h"

namespace {
// Marked as not returning, so KeyAvailable and GetKey need no return value.
[[noreturn]] void Missing() {
    ExitProcess(1);
}
}  // namespace

// This and the other output calls do nothing, and the cursor is reported at 1,1 wherever it was
// moved.
void StartConsole() {}
void MoveCursor(uint8_t, uint8_t) {}
uint8_t CursorColumn() {
    return 1;
}
uint8_t CursorRow() {
    return 1;
}
void SetForeground(uint8_t) {}
void SetBackground(uint8_t) {}
void WriteChar(uint8_t) {}
void WriteText(const ShortString&) {}
void WriteText(const char*) {}
void WriteLineEnd() {}
void ClearScreen() {}
// Ends the process, as a fixed answer could leave a caller polling for a key without end.
bool KeyAvailable() {
    Missing();
}
uint8_t GetKey() {
    Missing();
}
void SetCursorLines(uint8_t, uint8_t) {}
void CopyToTextBuffer(const uint8_t*) {}
uint8_t ReadTextBuffer(uint16_t) {
    return 0;
}
uint8_t PortIn(uint16_t) {
    return 0;
}
void PortOut(uint16_t, uint8_t) {}
void ReleaseConsole() {}
void LendConsole() {}
void TakeBackConsole() {}
