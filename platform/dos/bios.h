// The one way into the BIOS and DOS: a register record and three interrupt
// entries (bios_call.S), plus byte and word access to memory outside the
// program's own segment. Everything of the dos platform reaches the machine
// through here.
#pragma once

#include <stdint.h>

// 16-bit registers as the services take them. DS stays the program's own
// segment (which is also its code and stack segment); ES is loaded from `es`
// for the call and set back to DS afterwards, as the compiler expects.
struct Registers {
    uint16_t ax;
    uint16_t bx;
    uint16_t cx;
    uint16_t dx;
    uint16_t si;
    uint16_t di;
    uint16_t es;
    uint16_t flags;  // as the service left them
};

constexpr uint16_t kCarryFlag = 0x0001;
constexpr uint16_t kZeroFlag = 0x0040;

// INT 10h, INT 16h and INT 21h with `regs` loaded; what the service hands
// back is stored into `regs`.
extern "C" void CallVideo(Registers& regs);
extern "C" void CallKeyboard(Registers& regs);
extern "C" void CallDos(Registers& regs);

// The segment the program runs in: its PSP, since CS = DS = SS.
inline uint16_t ProgramSegment() {
    uint16_t segment;
    asm("movw %%ds, %0" : "=r"(segment));
    return segment;
}

// Far memory goes through GS, which the compiler never uses; it is loaded
// anew on each access, so a resident program that changes it does no harm.
inline uint8_t PeekByte(uint16_t segment, uint16_t offset) {
    uint8_t value;
    asm volatile("movw %1, %%gs\n\tmovb %%gs:(%%bx), %0"
                 : "=q"(value)
                 : "r"(segment), "b"(offset)
                 : "memory");
    return value;
}

inline uint16_t PeekWord(uint16_t segment, uint16_t offset) {
    uint16_t value;
    asm volatile("movw %1, %%gs\n\tmovw %%gs:(%%bx), %0"
                 : "=r"(value)
                 : "r"(segment), "b"(offset)
                 : "memory");
    return value;
}

inline void PokeByte(uint16_t segment, uint16_t offset, uint8_t value) {
    asm volatile("movw %0, %%gs\n\tmovb %2, %%gs:(%%bx)"
                 :
                 : "r"(segment), "b"(offset), "q"(value)
                 : "memory");
}

inline void PokeWord(uint16_t segment, uint16_t offset, uint16_t value) {
    asm volatile("movw %0, %%gs\n\tmovw %2, %%gs:(%%bx)"
                 :
                 : "r"(segment), "b"(offset), "r"(value)
                 : "memory");
}
