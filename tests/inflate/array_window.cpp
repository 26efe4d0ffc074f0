// Every access outside the window, or while it is closed, ends the test
// program at once: that is a fault of the decoder, whatever stream it had.
#include "tests/inflate/array_window.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/dos/deflate/inflate_window.h"

namespace {

uint8_t window[kWindowBytes];
bool open;

void Check(uint16_t at) {
    if (open && at < kWindowBytes) return;
    std::fprintf(stderr, "window access at %u while %s\n", at, open ? "open" : "closed");
    std::abort();
}

}  // namespace

bool WindowIsOpen() {
    return open;
}

void OpenWindow(Place) {
    // DOS hands over memory as some earlier program left it.
    std::memset(window, 0xA5, sizeof window);
    open = true;
}

void CloseWindow() {
    open = false;
}

uint8_t WindowByte(uint16_t at) {
    Check(at);
    return window[at];
}

void SetWindowByte(uint16_t at, uint8_t value) {
    Check(at);
    window[at] = value;
}
