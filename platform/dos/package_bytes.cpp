// The package block lies behind the program's stack in paragraphs of its
// own, outside the 64 KiB segment of code, data and stack (mz.ld puts it
// there, the start-up code of entry.S moves it into place). A byte of it is
// read through the segment of its paragraph, so any offset up to the 1 MiB
// the processor reaches takes one far read.
#include "platform/package_bytes.h"

#include "platform/dos/bios.h"
#include "platform/dos/dos_call.h"

extern "C" {
// Symbols of the link, not data: their addresses are the numbers.
// The block's first paragraph at run time, counted from the PSP.
extern const char qem_package_paragraph[];
// The block's length in bytes (mz.ld), which may pass 64 KiB: the 32-bit
// address of the symbol, not its offset.
extern const char qem_package_bytes[];
// The paragraphs from the PSP to the top of the stack: all the program
// needs once the block is given up.
extern const char qem_resident_paragraphs[];
}

namespace {

uint16_t BlockSegment() {
    return static_cast<uint16_t>(ProgramSegment() + Offset(qem_package_paragraph));
}

}  // namespace

uint8_t PackageByte(uint32_t at) {
    return PeekByte(static_cast<uint16_t>(BlockSegment() + (at >> 4)),
                    static_cast<uint16_t>(at & 15));
}

uint32_t PackageBlockBytes() {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(qem_package_bytes));
}

void CopyPackageBytes(uint32_t at, uint8_t* target, uint16_t count) {
    for (uint16_t i = 0; i < count; ++i) target[i] = PackageByte(at + i);
}

// DOS's own resize of the program's block (INT 21h AH=4Ah). Shrinking a
// block never fails on a sound memory chain; where it does, the program
// keeps what it had and the program it starts gets less, as before.
void ReleasePackageBytes() {
    Registers regs{};
    regs.ax = 0x4A00;
    regs.bx = Offset(qem_resident_paragraphs);
    regs.es = ProgramSegment();
    uint16_t error;
    TryDos(regs, error);
}
