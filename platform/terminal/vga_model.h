// A model of the VGA adapter in 80x25 colour text mode, the truth that the
// host console draws on a terminal: the text buffer, the DAC with its index
// registers, the cursor and its scan lines, and the retrace timing.
#pragma once

#include <stdint.h>

#include "platform/console.h"

struct VgaState {
    // Row by row, each cell a character then its attribute.
    uint8_t text[kTextBufferBytes];
    // 256 entries of red, green, blue, 6 bits each.
    uint8_t dac[256][3];
    // The DAC steps through components and entries on its own: after the
    // third component of an entry it moves on to the next entry.
    uint8_t dacReadIndex;
    uint8_t dacReadComponent;
    uint8_t dacWriteIndex;
    uint8_t dacWriteComponent;
    uint8_t dacWriteLatch[3];  // an entry changes when its third component comes
    bool dacReading;           // which index was set last, as 3C7h tells
    // Columns and rows from 1.
    uint8_t cursorColumn;
    uint8_t cursorRow;
    // BIOS cursor shape: start and end scan line.
    uint8_t cursorStart;
    uint8_t cursorEnd;
};

// Which DAC entry each of the 16 text colours shows: the attribute
// controller's palette as mode 3 sets it (6 is brown, 20; 8..15 are 56..63).
constexpr uint8_t kAttributePalette[16] = {0, 1, 2, 3, 4, 5, 20, 7, 56, 57, 58, 59, 60, 61, 62, 63};

// Mode 3 as the BIOS leaves it: blank cells in light grey on black, the
// 64-colour palette in entries 0..63 (the rest black), the cursor at the top
// left as an underline.
void ResetVga(VgaState& vga);

// A DAC component (0 red, 1 green, 2 blue) as mode 3 sets it.
uint8_t Mode3DacValue(uint8_t entry, int component);

void SetDacReadIndex(VgaState& vga, uint8_t entry);
void SetDacWriteIndex(VgaState& vga, uint8_t entry);
uint8_t ReadDacData(VgaState& vga);
void WriteDacData(VgaState& vga, uint8_t value);
// 3C7h read back: 3 after a read index was set, 0 after a write index.
uint8_t DacState(const VgaState& vga);

// A text colour (0..15) as the DAC shows it now, 8 bits per component,
// 0xRRGGBB.
uint32_t TextColourRgb(const VgaState& vga, uint8_t colour);

// The cursor as the hardware would draw it.
bool CursorShown(const VgaState& vga);
// True for a thin cursor at the bottom of the cell, false for a taller one.
bool CursorIsUnderline(const VgaState& vga);

// The 70 Hz retrace clock: vertical retrace is on for the first part of each
// frame. Times are nanoseconds of a monotonic clock.
constexpr uint64_t kFrameNanos = 1000000000ull / 70;
constexpr uint64_t kRetraceNanos = kFrameNanos / 16;
bool InRetrace(uint64_t nanos);
// When the retrace bit next changes after `nanos`.
uint64_t NextRetraceEdge(uint64_t nanos);
