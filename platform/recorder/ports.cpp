// The recording platform's ports: the DAC of the adapter model, and an
// input status register driven by the virtual clock, so that each wait for
// a retrace lets exactly one frame pass.
#include "platform/ports.h"

#include "platform/recorder/recording.h"
#include "platform/terminal/dac_ports.h"
#include "platform/terminal/vga_console.h"

namespace {

bool inRetrace = false;

}  // namespace

uint8_t PortIn(uint16_t port) {
    VgaState& vga = ConsoleVga();
    switch (port) {
        case kDacDataPort:
            return ReadDacData(vga);
        case kDacReadIndexPort:
            return DacState(vga);
        case kInputStatusPort:
            // A retrace is seen once: the read after it finds the display
            // period, and the read after that finds the next retrace, one
            // frame later.
            if (inRetrace) {
                inRetrace = false;
                return kRetraceBit;
            }
            NextTick();
            inRetrace = true;
            return 0;
        default:
            return 0xFF;
    }
}

void PortOut(uint16_t port, uint8_t value) {
    WriteDacPort(ConsoleVga(), port, value);
}
