#include "platform/windows/console_break.h"

#include "platform/windows/console_device.h"

namespace {

volatile LONG gBreakNoted = 0;
HANDLE gBreakEvent = nullptr;

BOOL WINAPI OnControl(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            InterlockedExchange(&gBreakNoted, 1);
            if (gBreakEvent != nullptr) SetEvent(gBreakEvent);
            return TRUE;
        default:
            // The window is closing (or the user logging off): the process is
            // ended once this returns, so the console is given back first
            // for whoever shares it.
            GiveBackConsoleAtClose();
            return FALSE;
    }
}

}  // namespace

void WatchConsoleBreaks() {
    if (gBreakEvent == nullptr) gBreakEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(nullptr, FALSE);
    SetConsoleCtrlHandler(OnControl, TRUE);
}

bool TakeConsoleBreak() {
    // Reset before the flag is taken: a break noted in between keeps its
    // flag, and is taken at the next look.
    if (gBreakEvent != nullptr) ResetEvent(gBreakEvent);
    return InterlockedExchange(&gBreakNoted, 0) != 0;
}

HANDLE ConsoleBreakEvent() {
    return gBreakEvent;
}
