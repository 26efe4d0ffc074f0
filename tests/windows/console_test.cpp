// The windows console under Wine, through the console probe in the console
// harness: what it draws read back cell by cell, keys typed as records,
// Ctrl-C, and the shell's console as it is left.
#include "platform/console.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/host/host_console.h"
#include "tests/dos/console_script.h"
#include "tests/windows/console_buffer.h"

namespace wintest {
namespace {

std::string Probe() {
    return WindowsProgram("console_probe.exe").string();
}

// The host console's text buffer as a console shows it: a blank for 00h,
// no blink bit.
std::array<uint8_t, 4000> HostScreenAsShown() {
    std::array<uint8_t, 4000> cells;
    for (uint16_t i = 0; i < kTextBufferBytes; i += 2) {
        uint8_t c = ReadTextBuffer(i);
        cells[i] = c == 0 ? ' ' : c;
        cells[i + 1] = ReadTextBuffer(static_cast<uint16_t>(i + 1)) & 0x7F;
    }
    return cells;
}

std::string Differences(const std::array<uint8_t, 4000>& got,
                        const std::array<uint8_t, 4000>& want) {
    std::string text;
    int shown = 0;
    for (size_t i = 0; i < got.size() && shown < 10; i += 2) {
        if (got[i] != want[i] || got[i + 1] != want[i + 1]) {
            char line[96];
            snprintf(line, sizeof line, "cell %zu,%zu: %02X/%02X, want %02X/%02X\n", i / 2 % 80 + 1,
                     i / 2 / 80 + 1, got[i], got[i + 1], want[i], want[i + 1]);
            text += line;
            ++shown;
        }
    }
    return text;
}

class WindowsConsole : public ::testing::Test {
  protected:
    ConsoleRun Run(const std::vector<std::string>& args, const ConsoleScript& script) {
        std::vector<std::string> argv = {Probe()};
        argv.insert(argv.end(), args.begin(), args.end());
        return RunInConsole(wine_, argv, script);
    }
    WineMachine wine_;
};

TEST_F(WindowsConsole, DrawsTheSameCellsAsTheHostModel) {
    struct Case {
        const char* scenario;
        void (*script)();
    };
    for (const Case& c : {Case{"across", WriteAcrossScreen}, Case{"clear", ClearAndWrite}}) {
        ConsoleRun run = Run({c.scenario}, ConsoleScript().Settle().Screen().Key(kEnterKey));
        ASSERT_EQ(run.exitCode, 0) << c.scenario << "\n" << run.Describe();
        ASSERT_EQ(run.screens.size(), 1u) << run.Describe();
        StartConsoleHeadless();
        if (c.script == ClearAndWrite) WriteAcrossScreen();  // the probe starts clean; the host too
        c.script();
        const ConsoleScreen& screen = run.screens[0];
        EXPECT_EQ(Differences(screen.cells, HostScreenAsShown()), "") << c.scenario;
        EXPECT_EQ(screen.cursorColumn, CursorColumn()) << c.scenario;
        EXPECT_EQ(screen.cursorRow, CursorRow()) << c.scenario;
        EXPECT_EQ(screen.bufferColumns, 80);
        EXPECT_EQ(screen.bufferRows, 25);
    }
}

TEST_F(WindowsConsole, KeyRecordsReachTheProgramAsBiosKeys) {
    struct Typed {
        ConsoleKey key;
        const char* echo;
    };
    const Typed keys[] = {
        {{0x41, 0x1E, 'a', false}, "61 "},
        {{0x0D, 0x1C, 0x0D, false}, "0D "},
        {{0x1B, 0x01, 0, false}, "1B "},  // Esc as Wine gives it from a terminal
        {{0x08, 0x0E, 0x08, false}, "08 "},
        {{0x09, 0x0F, 0x09, false}, "09 "},
        {{0x25, 0x4B, 0, true}, "00 4B "},
        {{0x27, 0x4D, 0, false}, "00 4D "},  // an arrow without ENHANCED_KEY
        {{0x24, 0x47, 0, true}, "00 47 "},
        {{0, 0x4F, 0, false}, "00 4F "},  // End as vk 0
        {{0x2D, 0x52, 0, true}, "00 52 "},
        {{0x2E, 0x53, 0, true}, "00 53 "},
        {{0x70, 0x3B, 0, false}, "00 3B "},
        {{0x79, 0x44, 0, false}, "00 44 "},
        {{0xDE, 0x28, 0x00E4, false}, "84 "},  // a-umlaut, CP437 84h
        {{0x10, 0x2A, 0, false}, ""},          // Shift alone is no key
    };
    ConsoleScript script;
    script.Wait("keys:");
    std::string echoed;
    for (const Typed& typed : keys) {
        script.Key(typed.key);
        echoed += typed.echo;
    }
    script.Wait(echoed.substr(echoed.size() - 6)).Settle().Screen().Type("q");
    ConsoleRun run = Run({"keys"}, script);
    ASSERT_EQ(run.exitCode, 0) << run.Describe();
    ASSERT_FALSE(run.screens.empty()) << run.Describe();
    EXPECT_EQ(run.screens.back().Row(2).substr(0, echoed.size()), echoed) << run.Describe();
}

// Ctrl-C ends the program at its key wait with "^C" and 255, on the shell's
// console given back.
TEST_F(WindowsConsole, CtrlCEndsTheProgramWith255) {
    ConsoleRun run = Run({"break"}, ConsoleScript().Wait("waiting").CtrlC().End().Screen());
    EXPECT_EQ(run.exitCode, 255) << run.Describe();
    ASSERT_EQ(run.screens.size(), 1u) << run.Describe();
    const ConsoleScreen& after = run.screens[0];
    EXPECT_EQ(after.Row(1).substr(0, 9), "waiting^C") << after.Describe();
    EXPECT_EQ(after.cursorColumn, 1) << after.Describe();
    EXPECT_EQ(after.cursorRow, 2) << after.Describe();
    EXPECT_TRUE(after.cursorVisible);
}

// The start-up lines stay in the shell's console; the whole screen is a
// buffer of the program's own, gone after it with nothing of it left.
TEST_F(WindowsConsole, TakesAScreenOfItsOwnAndLeavesTheShellsIntact) {
    ConsoleRun run = Run({"inline"}, ConsoleScript()
                                         .Wait("open")
                                         .Screen()
                                         .Key(kEnterKey)
                                         .Wait("a screen of its own")
                                         .Settle()
                                         .Screen()
                                         .Key(kEnterKey)
                                         .End()
                                         .Screen());
    ASSERT_EQ(run.exitCode, 0) << run.Describe();
    ASSERT_EQ(run.screens.size(), 3u) << run.Describe();
    const ConsoleScreen& inLine = run.screens[0];
    EXPECT_EQ(inLine.Row(1).substr(0, 14), "start-up line ") << inLine.Describe();
    EXPECT_EQ(inLine.Attribute(1, 1), 0x0A);
    EXPECT_EQ(inLine.Row(2).substr(0, 5), "open ");
    EXPECT_EQ(inLine.Attribute(1, 2), 0x07);

    const ConsoleScreen& own = run.screens[1];
    EXPECT_EQ(own.Row(1).substr(0, 20), "a screen of its own ") << own.Describe();
    EXPECT_EQ(own.Attribute(1, 1), 0x17);
    EXPECT_EQ(own.Attribute(80, 25), 0x17);
    EXPECT_FALSE(own.Shows("start-up line"));

    const ConsoleScreen& after = run.screens[2];
    EXPECT_EQ(after.Row(1), inLine.Row(1)) << after.Describe();
    EXPECT_EQ(after.Row(2), inLine.Row(2)) << after.Describe();
    EXPECT_FALSE(after.Shows("its own"));
    // The line left open under the screen is closed on the way back.
    EXPECT_EQ(after.cursorColumn, 1) << after.Describe();
    EXPECT_EQ(after.cursorRow, 3) << after.Describe();
}

// Wine takes the virtual-terminal mode and prints the bytes: the console is
// drawn in cells, and the probe's bytes leave no trace.
TEST_F(WindowsConsole, WineIsDrawnInCellsAndTheProbeLeavesNothing) {
    ConsoleRun run =
        Run({"output"},
            ConsoleScript().Wait("output:").Settle().Screen().Key(kEnterKey).End().Screen());
    ASSERT_EQ(run.exitCode, 0) << run.Describe();
    ASSERT_EQ(run.screens.size(), 2u) << run.Describe();
    EXPECT_EQ(run.screens[0].Row(1).substr(0, 14), "output: cells ") << run.screens[0].Describe();
    const ConsoleScreen& after = run.screens[1];
    EXPECT_EQ(after.Row(1), std::string(80, ' ')) << after.Describe();
    EXPECT_EQ(after.cursorColumn, 1);
    EXPECT_EQ(after.cursorRow, 1);
}

// Wine keeps its own colours whatever table it is given: a fade shows as a
// cut, black below half brightness, and the colours come back whole.
TEST_F(WindowsConsole, AFadeOnAConsoleWithoutItsTableIsACut) {
    ConsoleRun run = Run({"fade"}, ConsoleScript()
                                       .Wait("red on grey")
                                       .Settle()
                                       .Screen()
                                       .Key(kEnterKey)
                                       .Settle()
                                       .Screen()
                                       .Key(kEnterKey)
                                       .Settle()
                                       .Screen()
                                       .Key(kEnterKey));
    ASSERT_EQ(run.exitCode, 0) << run.Describe();
    ASSERT_EQ(run.screens.size(), 3u) << run.Describe();
    const uint8_t expected[3][2] = {{0x1E, 0x74}, {0x00, 0x00}, {0x1E, 0x74}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(run.screens[i].Attribute(1, 1), expected[i][0]) << i;
        EXPECT_EQ(run.screens[i].Attribute(1, 2), expected[i][1]) << i;
        EXPECT_EQ(run.screens[i].Attribute(40, 20), expected[i][0]) << i;
        EXPECT_EQ(run.screens[i].Row(2).substr(0, 11), "red on grey") << i;
    }
}

// A child program gets the shell's console in its normal modes; taken back,
// the screen is the program's own again, drawn whole.
TEST_F(WindowsConsole, ALentConsoleComesBackRedrawn) {
    ConsoleRun run = Run({"lend"}, ConsoleScript()
                                       .Wait("child text")
                                       .Screen()
                                       .Key(kEnterKey)
                                       .Wait("before the child")
                                       .Settle()
                                       .Screen()
                                       .Key(kEnterKey));
    ASSERT_EQ(run.exitCode, 0) << run.Describe();
    ASSERT_EQ(run.screens.size(), 2u) << run.Describe();
    EXPECT_FALSE(run.screens[0].Shows("before the child")) << run.screens[0].Describe();
    EXPECT_TRUE(run.screens[0].cursorVisible);
    const ConsoleScreen& back = run.screens[1];
    EXPECT_EQ(back.Row(1).substr(0, 17), "before the child ") << back.Describe();
    EXPECT_FALSE(back.Shows("child text")) << back.Describe();
    EXPECT_EQ(back.Attribute(80, 25), 0x27);
}

// Without a console (Wine run from no terminal) there is no screen to show:
// the start fails as a drive that is not ready.
TEST_F(WindowsConsole, NoConsoleIsADriveNotReady) {
    WineRun run = wine_.Run({Probe(), "output"});
    EXPECT_EQ(run.exitCode, 152) << run.Describe();
}

}  // namespace
}  // namespace wintest
