/*
 * Decides how colours are sent from facts gathered beforehand; nothing here reads the environment
 * or talks to the terminal. ChooseColourTier tries its rules in order and the first that holds
 * wins, so moving a rule changes the answer for terminals that meet several. AskPaletteOf does not
 * look at paletteAnswered, so it can run before the query whose outcome ChooseColourTier then
 * takes in that field.
 */
#include "platform/terminal/colour_tier.h"

#include <string.h>

namespace {

bool Equal(const char* a, const char* b) {
    // An absent variable is null and equals nothing, so callers need no check of their own.
    return a != nullptr && strcmp(a, b) == 0;
}

bool StartsWith(const char* text, const char* start) {
    return text != nullptr && strncmp(text, start, strlen(start)) == 0;
}

bool Contains(const char* text, const char* part) {
    return text != nullptr && strstr(text, part) != nullptr;
}

bool EndsWith(const char* text, const char* end) {
    if (text == nullptr) return false;
    size_t n = strlen(text), m = strlen(end);
    return n >= m && strcmp(text + n - m, end) == 0;
}

bool IsLinuxConsole(const TerminalFacts& facts) {
    // The hyphen keeps out a longer name that merely begins with the same letters.
    return Equal(facts.term, "linux") || StartsWith(facts.term, "linux-");
}

bool IsTmux(const TerminalFacts& facts) {
    return facts.inTmux || StartsWith(facts.term, "tmux");
}

// screen's own names, unless tmux (which also uses them) is the one inside.
bool IsScreen(const TerminalFacts& facts) {
    if (IsTmux(facts)) return false;
    return facts.inScreen || StartsWith(facts.term, "screen");
}

// Families whose members all take SGR 90-97, whatever colors# says.
bool TakesBrightSgr(const char* term) {
    const char* const kFamilies[] = {"xterm", "screen", "tmux",    "rxvt",  "linux", "st",
                                     "vte",   "gnome",  "konsole", "putty", "kitty", "alacritty"};
    for (const char* family : kFamilies) {
        if (StartsWith(term, family)) return true;
    }
    return false;
}

bool Has256(const TerminalFacts& facts) {
    return Contains(facts.term, "256color") || facts.terminfoColours >= 256;
}

ColourTier SixteenOrEight(const TerminalFacts& facts) {
    // Only a count of exactly 8 can lead to bold: an unlisted TERM with colors#8 gives k8, while
    // xterm with 8, or any name with an absent count (-1), gives k16.
    if (facts.terminfoColours == 8 && !TakesBrightSgr(facts.term)) return ColourTier::k8;
    return ColourTier::k16;
}

}  // namespace

bool AskPaletteOf(const TerminalFacts& facts) {
    return !IsLinuxConsole(facts) && !IsTmux(facts) && !IsScreen(facts);
}

TierChoice ChooseColourTier(const TerminalFacts& facts, ColourTier& tier) {
    bool dumb = facts.terminfoFound ? facts.terminfoColours <= 0 && !facts.terminfoCursor
                                    : Equal(facts.term, "dumb");
    // Comes before the override, which therefore cannot force colours here. As with kBadOverride,
    // `tier` is left unset.
    if (dumb) return TierChoice::kNoTerminal;
    if (facts.override != nullptr) {
        if (Equal(facts.override, "palette")) {
            // The forced palette still has to follow the console's own syntax for setting entries.
            tier = IsLinuxConsole(facts) ? ColourTier::kLinuxPalette : ColourTier::kPalette;
        } else if (Equal(facts.override, "direct")) {
            tier = ColourTier::kDirect;
        } else if (Equal(facts.override, "256")) {
            tier = ColourTier::k256;
        } else if (Equal(facts.override, "16")) {
            tier = SixteenOrEight(facts);
        } else {
            return TierChoice::kBadOverride;
        }
        return TierChoice::kChosen;
    }
    // COLORTERM outlives a multiplexer started in a direct-colour terminal,
    // so inside screen it says nothing of screen.
    if (IsScreen(facts)) {
        tier = Has256(facts) ? ColourTier::k256 : ColourTier::k16;
    } else if (IsLinuxConsole(facts)) {
        tier = ColourTier::kLinuxPalette;
    } else if (facts.paletteAnswered && !IsTmux(facts)) {
        // tmux is excluded even if an answer was reported, and falls to the direct rule below.
        tier = ColourTier::kPalette;
    } else if (Equal(facts.colorTerm, "truecolor") || Equal(facts.colorTerm, "24bit") ||
               facts.terminfoDirect || EndsWith(facts.term, "-direct") || IsTmux(facts)) {
        tier = ColourTier::kDirect;
    } else if (Has256(facts)) {
        tier = ColourTier::k256;
    } else {
        tier = SixteenOrEight(facts);
    }
    return TierChoice::kChosen;
}

bool ShowsBlink(const TerminalFacts& facts) {
    return !StartsWith(facts.term, "rxvt");
}

const char* ColourTierName(ColourTier tier) {
    switch (tier) {
        case ColourTier::kDirect:
            return "direct";
        case ColourTier::kPalette:
        case ColourTier::kLinuxPalette:
            return "palette";
        case ColourTier::k256:
            return "256";
        case ColourTier::k16:
        // The override 16 leads to either of these two, so both carry its name.
        case ColourTier::k8:
            return "16";
    }
    return "";
}
