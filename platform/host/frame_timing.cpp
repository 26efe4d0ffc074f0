#include "platform/host/frame_timing.h"

#include <errno.h>
#include <signal.h>
#include <stdint.h>
#include <time.h>

#include "platform/host/console_screen.h"
#include "platform/terminal/vga_model.h"

namespace {

// Frames at the retrace: a change shows at once when the terminal's last
// frame is a retrace period old; otherwise it is held for the rest of that
// period and then sent by the frame timer, or sooner by whatever waits (a
// key, the retrace), hands the terminal over or ends the program. A burst
// of console calls so costs at most 70 frames a second, and what the
// terminal shows is never more than a frame behind, as on a VGA monitor.
uint64_t gLastFrameNanos = 0;
volatile sig_atomic_t gFrameHeld = 0;
// Console work under way, counted since console calls nest: the frame
// timer's signal must not draw a screen that is half changed. A frame due
// meanwhile is sent as the work ends.
volatile sig_atomic_t gBusy = 0;
volatile sig_atomic_t gFrameMissed = 0;

// The frame timer: a one-shot timer whose signal sends a frame held back
// for the retrace.
timer_t gFrameTimer;
bool gFrameTimerMade = false;
int gFrameSignal = 0;
volatile sig_atomic_t gFrameTimerArmed = 0;
struct sigaction gFrameSignalBefore;

uint64_t NowNanos() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000ull + static_cast<uint64_t>(now.tv_nsec);
}

// The frame timer's signal: sends a held frame, or has the console work
// under way send it as it ends.
void FrameTimerFired() {
    if (gBusy > 0) {
        gFrameMissed = 1;
        return;
    }
    if (gFrameHeld) FlushScreen();
}

void OnFrameSignal(int) {
    int savedErrno = errno;
    gFrameTimerArmed = 0;
    FrameTimerFired();
    errno = savedErrno;
}

// Has FrameTimerFired called from a signal at `nanos` of the monotonic
// clock, once; a later call moves the time. False when there is no timer
// (then nothing will be called).
bool ArmFrameTimer(uint64_t nanos) {
    if (!gFrameTimerMade) return false;
    struct itimerspec when = {};
    when.it_value.tv_sec = static_cast<time_t>(nanos / 1000000000ull);
    when.it_value.tv_nsec = static_cast<long>(nanos % 1000000000ull);
    if (when.it_value.tv_sec == 0 && when.it_value.tv_nsec == 0) when.it_value.tv_nsec = 1;
    // Set before the timer, which may fire before timer_settime returns.
    gFrameTimerArmed = 1;
    if (timer_settime(gFrameTimer, TIMER_ABSTIME, &when, nullptr) == 0) return true;
    gFrameTimerArmed = 0;
    return false;
}

// The frame timer is set and has neither fired nor been deleted since.
bool FrameTimerArmed() {
    return gFrameTimerArmed != 0;
}

}  // namespace

// A real-time signal of its own, so that no signal a user or a parent may
// send means "draw".
void MakeFrameTimer() {
    gFrameSignal = SIGRTMIN;
    struct sigaction action = {};
    action.sa_handler = OnFrameSignal;
    action.sa_flags = SA_ONSTACK | SA_RESTART;
    sigemptyset(&action.sa_mask);
    if (sigaction(gFrameSignal, &action, &gFrameSignalBefore) != 0) return;
    struct sigevent event = {};
    event.sigev_notify = SIGEV_SIGNAL;
    event.sigev_signo = gFrameSignal;
    if (timer_create(CLOCK_MONOTONIC, &event, &gFrameTimer) != 0) {
        sigaction(gFrameSignal, &gFrameSignalBefore, nullptr);
        return;
    }
    gFrameTimerMade = true;
}

void DeleteFrameTimer() {
    if (!gFrameTimerMade) return;
    timer_delete(gFrameTimer);
    gFrameTimerArmed = 0;
    // Ignoring it drops a signal the timer has already sent, whose default
    // action would end the program.
    signal(gFrameSignal, SIG_IGN);
    sigaction(gFrameSignal, &gFrameSignalBefore, nullptr);
    gFrameTimerMade = false;
}

void ShowWithinFrame() {
    // A held frame goes out when its timer fires, which is when it is due:
    // the clock need not be read for every call before.
    if (gFrameHeld && FrameTimerArmed()) return;
    if (NowNanos() - gLastFrameNanos >= kFrameNanos) {
        FlushScreen();
    } else if (!gFrameHeld) {
        gFrameHeld = 1;
        // Without a timer nothing would send it in time: it goes now.
        if (!ArmFrameTimer(gLastFrameNanos + kFrameNanos)) FlushScreen();
    }
}

void FrameGoesOut() {
    gFrameHeld = 0;
}

void FrameWentOut() {
    gLastFrameNanos = NowNanos();
}

void ResetFrameTiming() {
    gFrameHeld = 0;
    gFrameMissed = 0;
    gLastFrameNanos = 0;
}

void BeginConsoleWork() {
    gBusy = gBusy + 1;
}

void EndConsoleWork() {
    gBusy = gBusy - 1;
    if (gBusy == 0 && gFrameMissed) {
        gFrameMissed = 0;
        if (gFrameHeld) FlushScreen();
    }
}
