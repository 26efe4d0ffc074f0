/*
 * Routes reads and writes of port numbers to the matching operations of the VGA model, which holds
 * all the state; nothing is remembered here, so a sequence of index and data accesses must go to
 * the same model.
 */
#include "platform/terminal/dac_ports.h"

#include "platform/ports.h"

uint8_t ReadDacPort(VgaState& vga, uint16_t port) {
    switch (port) {
        case kDacReadIndexPort:
            return DacState(vga);
        case kDacWriteIndexPort:
            return vga.dacWriteIndex;
        case kDacDataPort:
            return ReadDacData(vga);
        default:
            return 0xFF;
    }
}

void WriteDacPort(VgaState& vga, uint16_t port, uint8_t value) {
    switch (port) {
        case kDacReadIndexPort:
            SetDacReadIndex(vga, value);
            break;
        case kDacWriteIndexPort:
            SetDacWriteIndex(vga, value);
            break;
        case kDacDataPort:
            WriteDacData(vga, value);
            break;
        default:
            break;
    }
}
