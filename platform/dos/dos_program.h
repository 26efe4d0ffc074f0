// What the dos platform's files share among themselves: the notes the
// interrupt handlers of entry.S leave, and the hooking of those handlers.
#pragma once

#include <stdint.h>

extern "C" {
// Set by the INT 1Bh / INT 23h handler; cleared by the console when it acts.
extern volatile uint8_t qem_break_noted;
// Set by the INT 24h handler: 100h plus the device's error code; 0 when no
// critical error has come since it was last cleared.
extern volatile uint16_t qem_critical_error;
// The BIOS's INT 1Bh vector as found at start (offset, segment).
extern uint16_t qem_saved_break_vector[2];
// The archive copy's full name (TRUENAME) from its making until it is
// erased, empty otherwise, so that a failure erases it from wherever the
// run stands.
extern char qem_own_name[128];
}

// Puts the program's break and critical-error handlers in place, keeping
// the vectors they replace.
void HookInterrupts();
// Gives back the vectors found at start. DOS itself restores INT 23h and
// INT 24h when a program ends, but not the BIOS's INT 1Bh, which must never
// be left pointing into memory the program gives up.
void UnhookInterrupts();
