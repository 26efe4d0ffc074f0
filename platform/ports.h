// Byte-wide port input and output. The installer uses the VGA DAC
// (3C7h read index, 3C8h write index, 3C9h data, 6-bit components) and the
// input status register (3DAh, bit 3 set during vertical retrace). The host
// build answers these ports from a model of the adapter; reading 3DAh there
// sleeps until the retrace bit can have changed, so polling loops stay idle.
#pragma once

#include <stdint.h>

constexpr uint16_t kDacReadIndexPort = 0x3C7;
constexpr uint16_t kDacWriteIndexPort = 0x3C8;
constexpr uint16_t kDacDataPort = 0x3C9;
constexpr uint16_t kInputStatusPort = 0x3DA;
constexpr uint8_t kRetraceBit = 0x08;

uint8_t PortIn(uint16_t port);
void PortOut(uint16_t port, uint8_t value);
