/*
 * Compares values its callers gathered, making no console calls: whether the accepted probe moved
 * the cursor exactly two columns, and whether sixteen colours match in their low 24 bits.
 */
#include "platform/windows/console_choices.h"

ConsoleOutput ChooseConsoleOutput(const VtProbe& probe) {
    bool moved = probe.afterRow == probe.beforeRow &&
                 probe.afterColumn == probe.beforeColumn + kProbeColumns;
    return probe.modeAccepted && moved ? ConsoleOutput::kVirtualTerminal : ConsoleOutput::kCells;
}

bool ConsoleTakesColourTable(const uint32_t (&wanted)[16], const uint32_t (&readBack)[16]) {
    for (int i = 0; i < 16; ++i) {
        if ((wanted[i] & 0xFFFFFF) != (readBack[i] & 0xFFFFFF)) return false;
    }
    return true;
}
