// A windows program on a console of its own under Wine, worked through the
// console harness (programs/console_harness.cpp): keys typed as key
// records, the screen read back cell by cell, Ctrl-C sent, the exit code
// taken.
//
//     wintest::WineMachine wine;
//     wintest::ConsoleScript script;
//     script.Wait("Destination").Type("C:\\GAMES").Key(wintest::kEnterKey).Settle().Screen();
//     wintest::ConsoleRun run = RunInConsole(wine, {program, "arg"}, script);
//     EXPECT_EQ(run.exitCode, 0) << run.Describe();
//     EXPECT_EQ(run.screens.back().Row(1), ...);
#pragma once

#include <stdint.h>

#include <array>
#include <string>
#include <vector>

#include "tests/windows/wine_machine.h"

namespace wintest {

// A key record as Windows writes it: virtual key, scan code, character.
struct ConsoleKey {
    uint16_t virtualKey;
    uint16_t scanCode;
    uint16_t character;
    bool enhanced;  // ENHANCED_KEY: the grey keys beside the keypad
};

constexpr ConsoleKey kEnterKey = {0x0D, 0x1C, 0x0D, false};
constexpr ConsoleKey kEscKey = {0x1B, 0x01, 0x1B, false};

// The script the harness runs, one command a line (see the harness).
class ConsoleScript {
  public:
    ConsoleScript& Wait(const std::string& text);  // until it shows
    ConsoleScript& Gone(const std::string& text);  // until it no longer shows
    ConsoleScript& Settle();                       // until the screen stands still
    ConsoleScript& Key(const ConsoleKey& key);
    ConsoleScript& Type(const std::string& text);  // ASCII, a key a character
    ConsoleScript& CtrlC();
    ConsoleScript& CtrlBreak();
    ConsoleScript& Resize(int columns, int rows);
    ConsoleScript& Sleep(int millis);
    ConsoleScript& Screen();  // a screen in ConsoleRun::screens
    // Reads the buffer active now from here on, even after the program
    // has given it up (at its end).
    ConsoleScript& Hold();
    // Makes the (host) file, and waits until the file exists, at most a
    // minute: the test's own side acts between the two, at a moment the
    // script chose.
    ConsoleScript& Mark(const fs::path& file);
    ConsoleScript& Await(const fs::path& file);
    ConsoleScript& End();  // waits for the program's end
    const std::string& Text() const { return text_; }

  private:
    std::string text_;
};

// A screen as the console held it: 80x25 of the window's top left.
struct ConsoleScreen {
    // The text buffer as the VGA has it: each cell a CP437 character (the
    // glyph the console shows, '?' for one CP437 lacks) and its attribute.
    std::array<uint8_t, 4000> cells{};
    // The screen buffer's size, and the cursor from 1,1 at the window's top left.
    int bufferColumns = 0, bufferRows = 0;
    int cursorColumn = 0, cursorRow = 0;
    bool cursorVisible = false;

    // A row's characters (1..25) as text, trailing blanks kept.
    std::string Row(int row) const;
    uint8_t Attribute(int column, int row) const;
    bool Shows(const std::string& text) const;
    std::string Describe() const;  // the characters, a line a row
    // The cells that differ from a text buffer (4000 bytes, character then
    // attribute), at most ten of them and how many more, empty when none
    // does. A 00h character shows as a blank, and the buffer's blink bit is
    // left out: a console cannot blink, and shows such a cell steady.
    std::string DifferencesFrom(const uint8_t* textBuffer) const;
};

struct ConsoleRun {
    int exitCode = -1;                   // the program's, -1 when it did not end
    bool scriptDone = false;             // the harness ran the whole script
    std::vector<ConsoleScreen> screens;  // one for each Screen(), and for a failed wait
    std::vector<std::string> failures;   // the harness's "failed ..." lines
    // What the program wrote to its standard output and error (the
    // harness's own lines left out), lines ended by '\n'.
    std::string output;
    WineRun harness;  // the harness's own run
    std::string Describe() const;
};

// Runs `argv` (argv[0] a host path of a .exe; the rest its arguments) in a
// pseudo console of 80x25; a script without End() waits for the end after
// its last command.
ConsoleRun RunInConsole(WineMachine& wine, const std::vector<std::string>& argv,
                        const ConsoleScript& script, RunOptions options = {});

}  // namespace wintest
