// One terminal emulator's run of the sample installer: an X display of its
// own, the terminal started on it with a script that probes the terminal,
// runs the installer twice (Esc at the prompt, then a whole install) and
// probes it again after each; the window's pictures at the prompt and after
// "done!" held against the text screen; the tier the installer drew in
// found out; everything that was wrong collected for the test to report.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tests/terminals/cell_colours.h"

namespace terminal_test {

struct TerminalCase {
    const char* name;
    const char* program;      // what must be installed
    const char* multiplexer;  // "screen" or "tmux" inside an xterm, or null
    const char* chosen;       // the tier the installer should choose there
    Tier tier;                // the colours that tier's picture has
    const char* colours;      // QEM_COLORS for the installer, or null
    // Terminals that draw with OpenGL take only smoothed outline fonts.
    Glyphs glyphs = Glyphs::kBitmap;
    // TERM for the xterm and for the programs inside its multiplexer, where
    // not their own defaults.
    const char* outerTerm = nullptr;
    const char* innerTerm = nullptr;
    Blinking blinking = Blinking::kBlinks;
    // The windows sample under Wine, which draws its console into the
    // terminal itself, in 16 colours, instead of the host sample.
    bool underWine = false;
};

// What one terminal showed.
struct Outcome {
    std::string skipped;  // why it did not run
    // The skip is a limit of the machine the matrix accepts (a terminal that
    // needs OpenGL where there is none), not a want of it.
    bool optional = false;
    std::vector<std::string> failures;
    std::string tierSeen;  // the tier whose colours the prompt's picture has
    std::string chosen;    // the tier the installer was found to use
    std::vector<std::filesystem::path> pictures;
    double seconds = 0;
};

// Runs the installer in the terminal, its pictures kept in `pictures`.
Outcome RunTerminal(const TerminalCase& terminal, const std::filesystem::path& pictures);

bool Installed(const std::string& program);
std::vector<std::string> Lines(const std::string& text);

}  // namespace terminal_test
