/*
 * Each read reports the opposite of the one before it, so the first, measured against 0, reports
 * retrace on.
 */
#include "platform/terminal/retrace_reads.h"

#include "platform/ports.h"
#include "platform/terminal/vga_model.h"

namespace {

uint8_t gLastRetrace = 0;

uint8_t RetraceBitAt(uint64_t now) {
    return InRetrace(now) ? kRetraceBit : 0;
}

}  // namespace

bool RetraceUnchangedAt(uint64_t now) {
    return RetraceBitAt(now) == gLastRetrace;
}

uint8_t ReadInputStatus(bool shown, uint64_t now) {
    uint8_t bit = shown ? RetraceBitAt(now) : gLastRetrace;
    // With no screen shown the clock is ignored and successive reads simply alternate.
    if (!shown || bit == gLastRetrace) bit = static_cast<uint8_t>(bit ^ kRetraceBit);
    gLastRetrace = bit;
    return bit != 0 ? static_cast<uint8_t>(kRetraceBit | 0x01) : 0;
}
