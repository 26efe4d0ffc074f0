#include "platform/terminal/vga_model.h"

uint8_t Mode3DacValue(uint8_t entry, int component) {
    // Entry n of the 64-colour set: bits 2, 1, 0 give two thirds of red,
    // green, blue; bits 5, 4, 3 add the remaining third. The rest is black.
    if (entry >= 64) return 0;
    int high = 2 - component;  // red is bit 2, blue bit 0
    return static_cast<uint8_t>(((entry >> high) & 1) * 42 + ((entry >> (high + 3)) & 1) * 21);
}

void ResetVga(VgaState& vga) {
    for (uint16_t i = 0; i < kTextBufferBytes; i += 2) {
        vga.text[i] = ' ';
        vga.text[i + 1] = 0x07;
    }
    for (int entry = 0; entry < 256; ++entry) {
        for (int component = 0; component < 3; ++component) {
            vga.dac[entry][component] = Mode3DacValue(static_cast<uint8_t>(entry), component);
        }
    }
    vga.dacReadIndex = 0;
    vga.dacReadComponent = 0;
    vga.dacWriteIndex = 0;
    vga.dacWriteComponent = 0;
    vga.dacWriteLatch[0] = vga.dacWriteLatch[1] = vga.dacWriteLatch[2] = 0;
    vga.dacReading = false;
    vga.cursorColumn = 1;
    vga.cursorRow = 1;
    vga.cursorStart = 6;
    vga.cursorEnd = 7;
}

void SetDacReadIndex(VgaState& vga, uint8_t entry) {
    vga.dacReadIndex = entry;
    vga.dacReadComponent = 0;
    vga.dacReading = true;
}

void SetDacWriteIndex(VgaState& vga, uint8_t entry) {
    vga.dacWriteIndex = entry;
    vga.dacWriteComponent = 0;
    vga.dacReading = false;
}

uint8_t ReadDacData(VgaState& vga) {
    uint8_t value = vga.dac[vga.dacReadIndex][vga.dacReadComponent];
    if (++vga.dacReadComponent == 3) {
        vga.dacReadComponent = 0;
        ++vga.dacReadIndex;  // wraps from 255 to 0 as the hardware does
    }
    return value;
}

void WriteDacData(VgaState& vga, uint8_t value) {
    vga.dacWriteLatch[vga.dacWriteComponent] = value & 0x3F;
    if (++vga.dacWriteComponent == 3) {
        vga.dacWriteComponent = 0;
        for (int c = 0; c < 3; ++c) vga.dac[vga.dacWriteIndex][c] = vga.dacWriteLatch[c];
        ++vga.dacWriteIndex;
    }
}

uint8_t DacState(const VgaState& vga) {
    return vga.dacReading ? 3 : 0;
}

uint32_t TextColourRgb(const VgaState& vga, uint8_t colour) {
    const uint8_t* rgb = vga.dac[kAttributePalette[colour & 0x0F]];
    uint32_t result = 0;
    for (int c = 0; c < 3; ++c) {
        // 6 bits to 8 so that 63 is full brightness: 42 gives AAh, 21 gives 55h.
        uint32_t v = static_cast<uint32_t>((rgb[c] << 2) | (rgb[c] >> 4));
        result = (result << 8) | v;
    }
    return result;
}

bool CursorShown(const VgaState& vga) {
    // Bit 5 of the start line turns the cursor off; so does a start below
    // the end.
    return (vga.cursorStart & 0x20) == 0 && (vga.cursorStart & 0x1F) <= (vga.cursorEnd & 0x1F);
}

bool CursorIsUnderline(const VgaState& vga) {
    return (vga.cursorEnd & 0x1F) - (vga.cursorStart & 0x1F) <= 2;
}

bool InRetrace(uint64_t nanos) {
    return nanos % kFrameNanos < kRetraceNanos;
}

uint64_t NextRetraceEdge(uint64_t nanos) {
    uint64_t frameStart = nanos - nanos % kFrameNanos;
    if (nanos - frameStart < kRetraceNanos) return frameStart + kRetraceNanos;
    return frameStart + kFrameNanos;
}
