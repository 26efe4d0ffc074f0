// What the windows console decides from what the console did, kept apart
// from the console calls so that both decisions can be checked anywhere.
#pragma once

#include <stdint.h>

// The probe is written at column 1 of the cursor's row once the console has
// been asked to interpret virtual-terminal sequences: a move right by
// kProbeColumns. A console that interprets it puts the cursor there; one
// that only accepts the mode prints the bytes as characters, and the cursor
// lands further on (or nowhere else, where it swallows them).
constexpr wchar_t kVtProbe[] = L"\x1b[2C";
constexpr uint16_t kVtProbeLength = 4;
constexpr int16_t kProbeColumns = 2;

struct VtProbe {
    bool modeAccepted;                // SetConsoleMode took ENABLE_VIRTUAL_TERMINAL_PROCESSING
    int16_t beforeColumn, beforeRow;  // the cursor before the probe (0-based)
    int16_t afterColumn, afterRow;    // and after it
};

enum class ConsoleOutput : uint8_t {
    kVirtualTerminal,  // escape sequences, the terminal renderer's output
    kCells,            // character cells written directly
};

ConsoleOutput ChooseConsoleOutput(const VtProbe& probe);

// Whether the console shows the 16 text colours from the table it was given:
// only where reading the table back gives what was set. A console that
// accepts the table but keeps its own colours would otherwise show a fade
// step as colours no one chose.
bool ConsoleTakesColourTable(const uint32_t (&wanted)[16], const uint32_t (&readBack)[16]);
