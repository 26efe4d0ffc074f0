#include "textui/palette.h"

#include "platform/ports.h"

namespace {

constexpr uint16_t kDacEntries = 256;
constexpr uint8_t kFadeSteps = 64;

uint8_t savedPalette[kDacEntries * 3];

}  // namespace

void WaitRetrace() {
    // Let a retrace already under way pass, so that every step gets a whole
    // frame of its own.
    while (PortIn(kInputStatusPort) & kRetraceBit) {
    }
    while (!(PortIn(kInputStatusPort) & kRetraceBit)) {
    }
}

void ReadDacEntry(uint8_t entry, uint8_t& red, uint8_t& green, uint8_t& blue) {
    PortOut(kDacReadIndexPort, entry);
    red = PortIn(kDacDataPort);
    green = PortIn(kDacDataPort);
    blue = PortIn(kDacDataPort);
}

void WriteDacEntry(uint8_t entry, uint8_t red, uint8_t green, uint8_t blue) {
    PortOut(kDacWriteIndexPort, entry);
    PortOut(kDacDataPort, red);
    PortOut(kDacDataPort, green);
    PortOut(kDacDataPort, blue);
}

void SavePalette() {
    for (uint16_t entry = 0; entry < kDacEntries; ++entry) {
        uint8_t* rgb = &savedPalette[entry * 3];
        ReadDacEntry(static_cast<uint8_t>(entry), rgb[0], rgb[1], rgb[2]);
    }
}

// Both fades step the values the DAC holds now, read back entry by entry,
// rather than a copy of their own: the DAC is the one truth.
void FadeOut() {
    for (uint8_t step = 0; step < kFadeSteps; ++step) {
        WaitRetrace();
        for (uint16_t entry = 1; entry < kDacEntries; ++entry) {
            uint8_t rgb[3];
            ReadDacEntry(static_cast<uint8_t>(entry), rgb[0], rgb[1], rgb[2]);
            for (uint8_t& c : rgb) {
                if (c > 0) --c;
            }
            WriteDacEntry(static_cast<uint8_t>(entry), rgb[0], rgb[1], rgb[2]);
        }
    }
}

void FadeIn() {
    for (uint8_t step = 0; step < kFadeSteps; ++step) {
        WaitRetrace();
        for (uint16_t entry = 0; entry < kDacEntries; ++entry) {
            uint8_t rgb[3];
            ReadDacEntry(static_cast<uint8_t>(entry), rgb[0], rgb[1], rgb[2]);
            for (uint8_t k = 0; k < 3; ++k) {
                if (rgb[k] < savedPalette[entry * 3 + k]) ++rgb[k];
            }
            WriteDacEntry(static_cast<uint8_t>(entry), rgb[0], rgb[1], rgb[2]);
        }
    }
}
