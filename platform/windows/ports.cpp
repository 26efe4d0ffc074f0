// Port input and output answered from the VGA model. Reading the input
// status register is where the console keeps time: a read that would see
// the same retrace bit again sleeps on a waitable timer until the bit
// changes, so polling loops are idle, and each change brings the console
// up to date, once per edge as the hardware would show a frame.
#include "platform/ports.h"

#include <windows.h>

#include "platform/terminal/dac_ports.h"
#include "platform/terminal/retrace_reads.h"
#include "platform/windows/monotonic_clock.h"
#include "platform/windows/windows_screen.h"

// Windows 10 1803's flag; older SDK headers (mingw-w64's among them) lack it.
#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace {

HANDLE gTimer = nullptr;
bool gTimerTried = false;

// A high-resolution timer wakes within a fraction of a millisecond; where
// the system refuses one (before Windows 10 1803, and Wine), a plain timer
// still sleeps rather than spins, to the system's tick.
HANDLE Timer() {
    if (!gTimerTried) {
        gTimerTried = true;
        gTimer = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                        TIMER_ALL_ACCESS);
        if (gTimer == nullptr) gTimer = CreateWaitableTimerW(nullptr, TRUE, nullptr);
    }
    return gTimer;
}

void SleepUntil(uint64_t nanos) {
    uint64_t now = MonotonicNanos();
    if (nanos <= now) return;
    uint64_t wait = nanos - now;
    HANDLE timer = Timer();
    LARGE_INTEGER due;
    // Relative, in units of 100 ns, rounded up so that the edge has come.
    due.QuadPart = -static_cast<LONGLONG>((wait + 99) / 100);
    if (timer != nullptr && SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE)) {
        WaitForSingleObject(timer, INFINITE);
    } else {
        Sleep(static_cast<DWORD>((wait + 999999) / 1000000));
    }
    // A coarse timer may wake early by a part of its tick: the rest is short.
    while (MonotonicNanos() < nanos) Sleep(0);
}

uint8_t InputStatus() {
    bool shown = ConsoleShown();
    uint64_t now = shown ? MonotonicNanos() : 0;
    if (shown && RetraceUnchangedAt(now)) SleepUntil(NextRetraceEdge(now));
    uint8_t status = ReadInputStatus(shown, now);
    FlushScreen();
    return status;
}

}  // namespace

uint8_t PortIn(uint16_t port) {
    if (port == kInputStatusPort) return InputStatus();
    return ReadDacPort(ConsoleVga(), port);
}

void PortOut(uint16_t port, uint8_t value) {
    if (port == kDacDataPort) TakeWholeScreen();
    WriteDacPort(ConsoleVga(), port, value);
}
