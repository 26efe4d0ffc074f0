/*
 * Runs INT 21h calls and turns carry flag, AX and the critical-error note into one error number.
 */
#include "platform/dos/dos_call.h"

#include "platform/dos/dos_program.h"
#include "platform/failure.h"

bool TryDos(Registers& regs, uint16_t& error) {
    // Cleared first, or a note from an earlier call would pass for this one's.
    qem_critical_error = 0;
    CallDos(regs);
    if ((regs.flags & kCarryFlag) == 0) return true;
    uint16_t critical = qem_critical_error;
    // The note wins over AX: 0102h gives 150 + 2 = 152.
    error = critical != 0 ? static_cast<uint16_t>(kErrorDiskBase + (critical & 0xFF)) : regs.ax;
    return false;
}

void DosOrFail(Registers& regs, Place at) {
    uint16_t error;
    if (!TryDos(regs, error)) FailStop(error, at);
}

void ToAsciiz(const ShortString& text, char* buffer) {
    for (uint8_t i = 0; i < text.length; ++i) buffer[i] = static_cast<char>(text.text[i]);
    buffer[text.length] = '\0';
}
