// What the host console decides of the terminal before it draws: what the
// environment and terminfo say of it, which start-up queries it gets, and
// the words when it is refused. The colour tier itself is chosen from
// these facts in platform/terminal/colour_tier.h.
#pragma once

#include "platform/terminal/colour_tier.h"

TerminalFacts FactsOfTerminal();

struct StartQueries {
    bool palette;      // its 16 palette entries (OSC 4)
    bool cursorStyle;  // its cursor style and blinking
};
StartQueries ChooseStartQueries(const TerminalFacts& facts);

// Says on standard error why the terminal cannot show the screen.
void SayTerminalRefused(const TerminalFacts& facts, TierChoice choice);
