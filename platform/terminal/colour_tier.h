// How the host console shows the 16 text colours on a terminal, chosen once
// at start from what the terminal says of itself. platform/terminal/renderer.h
// says how each tier turns a text colour into escape bytes.
#pragma once

#include <stdint.h>

enum class ColourTier : uint8_t {
    kDirect,        // 24-bit SGR of each colour as the DAC has it
    kPalette,       // ANSI numbers; the terminal's 16 entries set by OSC 4
    kLinuxPalette,  // ANSI numbers; the Linux console's entries set by OSC P
    k256,           // the nearest of the 256-colour cube and grey ramp
    k16,            // ANSI numbers, bright foregrounds by SGR 90-97
    k8,             // ANSI numbers, bright foregrounds by bold
};

// What the start-up knows of the terminal. Absent variables are null.
struct TerminalFacts {
    const char* override;   // $QEM_COLORS
    const char* term;       // $TERM
    const char* colorTerm;  // $COLORTERM
    bool inTmux;            // $TMUX is set
    bool inScreen;          // $STY is set
    bool terminfoFound;
    int32_t terminfoColours;  // colors#, -1 when absent
    bool terminfoCursor;      // cup
    bool terminfoDirect;      // RGB or Tc
    bool paletteAnswered;     // the palette query was answered in time
};

enum class TierChoice : uint8_t {
    kChosen,
    kNoTerminal,   // no colours and no cursor addressing (TERM=dumb)
    kBadOverride,  // $QEM_COLORS is none of palette, direct, 256, 16
};

// Whether the palette query is worth asking: never where its bytes would
// show as text (the Linux console has a palette syntax of its own) or where
// a multiplexer, not the terminal, would answer.
bool AskPaletteOf(const TerminalFacts& facts);

// In this order: $QEM_COLORS; TERM=dumb (or an entry with neither colours
// nor cup) refused; GNU screen, which drops 24-bit SGR, gets 256 or 16;
// palette where the query was answered (not in a multiplexer, which keeps
// a screen of its own) or on the Linux console; direct for COLORTERM
// truecolor or 24bit, terminfo RGB or Tc, *-direct names and tmux, which
// re-encodes 24-bit colour for the terminal outside; 256 for *-256color
// names or colors#256 and more; 16 for everything else, 8 with bold where
// terminfo says 8 colours of a terminal not known to take SGR 90-97.
TierChoice ChooseColourTier(const TerminalFacts& facts, ColourTier& tier);

// False for a terminal that shows SGR 5 (blink) as a bright background
// instead of blinking: rxvt and rxvt-unicode.
bool ShowsBlink(const TerminalFacts& facts);

// The override's name of a tier, for messages and benchmarks.
const char* ColourTierName(ColourTier tier);
