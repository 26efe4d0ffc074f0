// Port input and output answered from the VGA model. Reading the input
// status register is where the host console keeps time: a read that would
// see the same retrace bit again sleeps until the bit changes, so polling
// loops are idle, and each change brings the terminal up to date, once per
// edge as the hardware would show a frame.
#include "platform/ports.h"

#include <errno.h>
#include <time.h>

#include "platform/host/console_screen.h"
#include "platform/host/terminal.h"
#include "platform/terminal/dac_ports.h"
#include "platform/terminal/retrace_reads.h"

namespace {

uint64_t Now() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000ull + static_cast<uint64_t>(now.tv_nsec);
}

void SleepUntil(uint64_t nanos) {
    struct timespec until;
    until.tv_sec = static_cast<time_t>(nanos / 1000000000ull);
    until.tv_nsec = static_cast<long>(nanos % 1000000000ull);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

uint8_t InputStatus() {
    bool shown = TerminalDrawable();
    uint64_t now = shown ? Now() : 0;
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

// A DAC entry is whole only after its third component: the frame timer
// must not draw between a mark and the change it marks.
void PortOut(uint16_t port, uint8_t value) {
    BeginConsoleWork();
    if (port == kDacDataPort) TakeWholeScreen();
    WriteDacPort(ConsoleVga(), port, value);
    EndConsoleWork();
}
