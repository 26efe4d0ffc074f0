// The sample installer in real terminal emulators, each on an X display of
// its own: typed into as a user types, its window's picture held against the
// text screen at the destination prompt and after "done!", and the
// terminal's palette and modes, as the terminal itself reports them, the
// same after the installer as before it (after Esc at the prompt, and after
// a whole install).
//
// Every terminal runs at once, each in its own thread, before the tests look
// at what they found; a test per terminal reports it. The pictures are left
// in screens/terminals/ beside the sample for anyone to look at.
#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <mutex>
#include <thread>

#include "tests/harness/skip_log.h"
#include "tests/terminals/terminal_run.h"

namespace terminal_test {
namespace {

namespace fs = std::filesystem;

const TerminalCase kTerminals[] = {
    // As each chooses its tier by what the terminal says of itself: the
    // palette where the terminal answers OSC 4, 16 colours in GNU screen,
    // 24-bit in tmux.
    {"xterm", "xterm", nullptr, "palette", Tier::kExact, nullptr},
    // SGR 5 shows there as a bright background, so the installer sends
    // blinking cells steady.
    {"urxvt", "urxvt", nullptr, "palette", Tier::kExact, nullptr, Glyphs::kBitmap, nullptr, nullptr,
     Blinking::kSteady},
    {"st", "st", nullptr, "palette", Tier::kExact, nullptr},
    {"screen", "xterm", "screen", "16", Tier::k16, nullptr},
    {"screen_256", "xterm", "screen", "256", Tier::k256, nullptr, Glyphs::kBitmap, "xterm-256color",
     "screen-256color"},
    {"tmux", "xterm", "tmux", "direct", Tier::kExact, nullptr},
    // Each tier forced, in the terminal that can show them all.
    {"xterm_direct", "xterm", nullptr, "direct", Tier::kExact, "direct"},
    {"xterm_256", "xterm", nullptr, "256", Tier::k256, "256"},
    {"xterm_16", "xterm", nullptr, "16", Tier::k16, "16"},
    // Where they start: they need OpenGL, which Xvfb has only through Mesa's
    // software renderer.
    {"kitty", "kitty", nullptr, "palette", Tier::kExact, nullptr, Glyphs::kSmoothed},
    {"alacritty", "alacritty", nullptr, "palette", Tier::kExact, nullptr, Glyphs::kSmoothed},
    // The windows installer: Wine draws its console in the terminal's 16
    // ANSI colours.
    {"wine_xterm", "xterm", nullptr, "16", Tier::k16, nullptr, Glyphs::kBitmap, nullptr, nullptr,
     Blinking::kSteady, true},
};

std::map<std::string, Outcome>& Outcomes() {
    static std::map<std::string, Outcome> outcomes;
    return outcomes;
}

// Runs every terminal whose test is to run, all at once.
void RunSelectedTerminals() {
    const fs::path pictures = QEM_TERMINAL_PICTURES;
    fs::create_directories(pictures);
    const testing::TestSuite* suite = nullptr;
    testing::UnitTest* unit = testing::UnitTest::GetInstance();
    for (int i = 0; i < unit->total_test_suite_count(); ++i) {
        if (std::string(unit->GetTestSuite(i)->name()).ends_with("TerminalMatrix")) {
            suite = unit->GetTestSuite(i);
        }
    }
    std::vector<const TerminalCase*> selected;
    for (const TerminalCase& terminal : kTerminals) {
        for (int j = 0; suite && j < suite->total_test_count(); ++j) {
            const std::string test = suite->GetTestInfo(j)->name();
            if (suite->GetTestInfo(j)->should_run() &&
                test.substr(test.find('/') + 1) == terminal.name) {
                selected.push_back(&terminal);
            }
        }
    }
    const bool haveX = Installed("Xvfb") && Installed("xdotool") && Installed("xwd");
    std::mutex lock;
    std::vector<std::thread> threads;
    for (const TerminalCase* terminal : selected) {
        threads.emplace_back([terminal, pictures, haveX, &lock] {
            Outcome outcome;
            if (!haveX) {
                outcome.skipped = "no Xvfb, xdotool or xwd (scripts/ensure-deps.sh installs them)";
            } else if (!Installed(terminal->program) ||
                       (terminal->multiplexer && !Installed(terminal->multiplexer))) {
                outcome.skipped = std::string(terminal->program) + " is not installed";
            } else {
                outcome = RunTerminal(*terminal, pictures);
            }
            std::lock_guard<std::mutex> hold(lock);
            Outcomes()[terminal->name] = outcome;
        });
    }
    for (std::thread& thread : threads) thread.join();
}

class TerminalMatrix : public testing::TestWithParam<TerminalCase> {
  public:
    // By now the filter has picked the tests that run.
    static void SetUpTestSuite() { RunSelectedTerminals(); }
};

TEST_P(TerminalMatrix, ShowsTheModelAndRestoresTheTerminal) {
    const TerminalCase& terminal = GetParam();
    const Outcome& outcome = Outcomes()[terminal.name];
    if (!outcome.skipped.empty() && outcome.optional) QEM_SKIP_OPTIONAL() << outcome.skipped;
    if (!outcome.skipped.empty()) GTEST_SKIP() << outcome.skipped;
    std::string report = std::string(terminal.name) + ": " +
                         std::to_string(outcome.seconds).substr(0, 4) + " s, chose the " +
                         outcome.chosen + " tier (expected " + terminal.chosen +
                         "), picture closest to the " + outcome.tierSeen;
    for (const fs::path& picture : outcome.pictures) report += "\n  " + picture.string();
    std::cout << report << std::endl;
    for (const std::string& failure : outcome.failures) ADD_FAILURE() << failure;
}

INSTANTIATE_TEST_SUITE_P(Terminals, TerminalMatrix, testing::ValuesIn(kTerminals),
                         [](const testing::TestParamInfo<TerminalCase>& param) {
                             return std::string(param.param.name);
                         });

}  // namespace
}  // namespace terminal_test
