// The DAC's three ports answered from the VGA model: 3C7h (the read index
// to set, the DAC's state to read back), 3C8h (the write index) and 3C9h
// (the data, a component at a time).
#pragma once

#include <stdint.h>

#include "platform/terminal/vga_model.h"

// What a read of `port` gives; for a port other than these three, 0xFF,
// as nothing answers and the bus floats high.
uint8_t ReadDacPort(VgaState& vga, uint16_t port);
// A write to `port`; a write to a port other than these three is lost.
void WriteDacPort(VgaState& vga, uint16_t port, uint8_t value);
