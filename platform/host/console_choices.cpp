#include "platform/host/console_choices.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "platform/host/terminfo.h"

// Before the terminal is asked anything.
TerminalFacts FactsOfTerminal() {
    TerminalFacts facts = {};
    facts.override = getenv("QEM_COLORS");
    facts.term = getenv("TERM");
    facts.colorTerm = getenv("COLORTERM");
    facts.inTmux = getenv("TMUX") != nullptr;
    facts.inScreen = getenv("STY") != nullptr;
    TerminfoFacts info;
    ReadTerminfo(facts.term, info);
    facts.terminfoFound = info.found;
    facts.terminfoColours = info.colours;
    facts.terminfoCursor = info.cursorAddress;
    facts.terminfoDirect = info.directColour;
    return facts;
}

StartQueries ChooseStartQueries(const TerminalFacts& facts) {
    StartQueries ask;
    // The terminals that may be asked their palette may be asked their
    // cursor style too: the same string syntax, the same answerers.
    ask.cursorStyle = AskPaletteOf(facts);
    ask.palette =
        ask.cursorStyle && (facts.override == nullptr || strcmp(facts.override, "palette") == 0);
    return ask;
}

void SayTerminalRefused(const TerminalFacts& facts, TierChoice choice) {
    if (choice == TierChoice::kNoTerminal) {
        fprintf(stderr,
                "This terminal (TERM=%s) has neither colours nor cursor addressing to show the "
                "screen on.\n",
                facts.term != nullptr ? facts.term : "");
    } else {
        fprintf(stderr, "QEM_COLORS=%s is none of palette, direct, 256 or 16.\n", facts.override);
    }
}
