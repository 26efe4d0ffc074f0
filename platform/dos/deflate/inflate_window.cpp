// The window as a DOS memory block: the executable's header asks for no
// more than the program itself needs, so the rest of conventional memory is
// free for it, and giving it back at the stream's end leaves that memory to
// the viewer the installer runs last.
#include "platform/dos/deflate/inflate_window.h"

#include "platform/dos/bios.h"
#include "platform/dos/dos_call.h"

namespace {

uint16_t windowSegment;  // 0 while no window is open

}  // namespace

void OpenWindow(Place at) {
    if (windowSegment != 0) return;
    Registers regs = {};
    regs.ax = 0x4800;
    regs.bx = kWindowBytes / 16;
    DosOrFail(regs, at);
    windowSegment = regs.ax;
}

void CloseWindow() {
    if (windowSegment == 0) return;
    Registers regs = {};
    regs.ax = 0x4900;
    regs.es = windowSegment;
    // A block of the program's own that DOS would not take back is freed
    // at the program's end all the same.
    uint16_t error;
    TryDos(regs, error);
    windowSegment = 0;
}

uint8_t WindowByte(uint16_t at) {
    return PeekByte(windowSegment, at);
}

void SetWindowByte(uint16_t at, uint8_t value) {
    PokeByte(windowSegment, at, value);
}
