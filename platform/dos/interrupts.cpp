/*
 * Points interrupt vectors 1Bh, 23h and 24h at the program's own handlers and later puts the old
 * ones back. HookInterrupts saves all three before it changes one, and UnhookInterrupts writes
 * those copies back. RunProgram unhooks before EXEC and hooks again afterwards, which saves the
 * vectors afresh.
 */
#include "platform/dos/bios.h"
#include "platform/dos/dos_program.h"

extern "C" {
volatile uint8_t qem_break_noted;
volatile uint16_t qem_critical_error;
uint16_t qem_saved_break_vector[2];
void qem_break_handler();
void qem_critical_handler();
}

namespace {

constexpr uint8_t kBreakVector = 0x1B;
constexpr uint8_t kCtrlCVector = 0x23;
constexpr uint8_t kCriticalErrorVector = 0x24;

uint16_t savedCtrlC[2];
uint16_t savedCritical[2];
bool hooked;

void GetVector(uint8_t vector, uint16_t saved[2]) {
    // Offset word first, then segment: vector 1Bh lies at 0:006Ch and 0:006Eh.
    saved[0] = PeekWord(0, static_cast<uint16_t>(vector * 4));
    saved[1] = PeekWord(0, static_cast<uint16_t>(vector * 4 + 2));
}

// Written straight into the vector table with interrupts off, as DOS's
// set-vector service does.
void SetVector(uint8_t vector, uint16_t offset, uint16_t segment) {
    // An interrupt between the two writes could jump through a new offset paired with the old
    // segment.
    asm volatile("cli" ::: "memory");
    PokeWord(0, static_cast<uint16_t>(vector * 4), offset);
    PokeWord(0, static_cast<uint16_t>(vector * 4 + 2), segment);
    asm volatile("sti" ::: "memory");
}

uint16_t HandlerOffset(void (*handler)()) {
    return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(handler));
}

}  // namespace

// A second call without UnhookInterrupts in between would save our own handlers as the old ones.
void HookInterrupts() {
    GetVector(kBreakVector, qem_saved_break_vector);
    GetVector(kCtrlCVector, savedCtrlC);
    GetVector(kCriticalErrorVector, savedCritical);
    uint16_t segment = ProgramSegment();
    SetVector(kBreakVector, HandlerOffset(qem_break_handler), segment);
    SetVector(kCtrlCVector, HandlerOffset(qem_break_handler), segment);
    SetVector(kCriticalErrorVector, HandlerOffset(qem_critical_handler), segment);
    hooked = true;
}

void UnhookInterrupts() {
    if (!hooked) return;
    SetVector(kBreakVector, qem_saved_break_vector[0], qem_saved_break_vector[1]);
    SetVector(kCtrlCVector, savedCtrlC[0], savedCtrlC[1]);
    SetVector(kCriticalErrorVector, savedCritical[0], savedCritical[1]);
    hooked = false;
}
