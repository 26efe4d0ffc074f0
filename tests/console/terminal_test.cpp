// The console on a real terminal (a pty, read back through libvterm): what
// it draws, the keys it reads, resizes, and above all that the terminal is
// given back, modes, normal screen and cursor, however the program ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/harness/pty_harness.h"

namespace {

using qemtest::ExitStatus;
using qemtest::PtyProgram;
using qemtest::SpawnOptions;

constexpr char kPrompt[] = "$ earlier output";
constexpr char kInlineLine[] = "console exercise: written in line";

// The probe fades into its picture only when asked: the fades take two
// seconds of retraces.
SpawnOptions Probe(bool inlineOnly, bool fade = false, int rows = 25, int cols = 80) {
    SpawnOptions options;
    options.argv = {QEM_CONSOLE_EXERCISE, "--probe"};
    if (inlineOnly) options.argv.push_back("--inline");
    if (!fade) options.argv.push_back("--no-fade");
    options.rows = rows;
    options.cols = cols;
    options.screenBefore = std::string(kPrompt) + "\r\n";
    // A crash must reach our handler and then the default action, not a
    // sanitizer's report that exits with a code of its own.
    options.env = {{"ASAN_OPTIONS", "handle_segv=0:handle_abort=0"}};
    return options;
}

struct WayOut {
    const char* name;
    bool inlineOnly;
    const char* key;   // typed at the terminal, or
    int signal;        // sent to the program
    int exitCode;      // when it ends by itself
    int diedOf;        // when a signal ends it
    const char* left;  // left readable on the normal screen
};

const WayOut kWaysOut[] = {
    {"normal end", false, "e", 0, 0, 0, nullptr},
    {"return from main", false, "r", 0, 0, 0, nullptr},
    {"failure report", false, "f", 0, 3, 0, "Runtime error 003 at 0042:0007."},
    {"Ctrl-C", false, "\x03", 0, 255, 0, "^C"},
    {"SIGTERM", false, nullptr, SIGTERM, 0, SIGTERM, nullptr},
    {"SIGHUP", false, nullptr, SIGHUP, 0, SIGHUP, nullptr},
    {"SIGQUIT", false, nullptr, SIGQUIT, 0, SIGQUIT, nullptr},
    {"crash", false, "s", 0, 0, SIGSEGV, nullptr},
    {"abort", false, "a", 0, 0, SIGABRT, nullptr},
    {"inline, normal end", true, "e", 0, 0, 0, nullptr},
    {"inline, failure report", true, "f", 0, 3, 0, "Runtime error 003 at 0042:0007."},
    {"inline, Ctrl-C", true, "\x03", 0, 255, 0, "^C"},
    {"inline, SIGTERM", true, nullptr, SIGTERM, 0, SIGTERM, nullptr},
    {"inline, crash", true, "s", 0, 0, SIGSEGV, nullptr},
};

// The terminal's cursor before the program: a steady underline, which
// nobody's default is, and the bytes that set it back.
constexpr char kCursorBefore[] = "\x1b[4 q";
constexpr char kCursorBack[] = "\x1b[4 q\x1b[?12l";

// Three terminals: one that keeps its palette to itself (the direct tier),
// one that answers palette queries (the palette tier), whose palette must
// come back as it was, and one that answers neither them nor the cursor
// style queries. The first two tell their cursor style, which must come
// back as it was; the last gets the default style, a blinking block.
TEST(Terminal, IsGivenBackAfterEveryWayOut) {
    struct Kind {
        const char* name;
        bool palette, cursorStyle;
    } kinds[] = {
        {"", false, true}, {", palette tier", true, true}, {", no style told", false, false}};
    for (const Kind& kind : kinds) {
        const bool palette = kind.palette;
        for (const WayOut& way : kWaysOut) {
            SCOPED_TRACE(std::string(way.name) + kind.name);
            SpawnOptions options = Probe(way.inlineOnly);
            options.answerPalette = palette;
            options.answerCursorStyle = kind.cursorStyle;
            options.screenBefore += kCursorBefore;
            PtyProgram program(options);
            ASSERT_TRUE(program.WaitForText("ready")) << program.screen().Dump();
            EXPECT_EQ(program.screen().AltScreen(), !way.inlineOnly);
            EXPECT_FALSE(program.screen().CursorVisible());
            EXPECT_FALSE(qemtest::SameModes(program.Modes(), program.ModesBefore()));
            // The palette is set for the whole screen only, never in line.
            EXPECT_EQ(program.PaletteAsBefore(), !palette || way.inlineOnly);
            if (way.key != nullptr) program.Send(way.key);
            if (way.signal != 0) program.Signal(way.signal);
            ExitStatus status = program.WaitExit();
            if (way.diedOf != 0) {
                EXPECT_TRUE(status.Signalled(way.diedOf)) << status.Describe();
            } else {
                EXPECT_TRUE(status.Exited(way.exitCode)) << status.Describe();
            }
            const qemtest::Screen& screen = program.screen();
            EXPECT_TRUE(qemtest::SameModes(program.Modes(), program.ModesBefore()));
            EXPECT_FALSE(screen.AltScreen());
            EXPECT_TRUE(screen.CursorVisible());
            EXPECT_TRUE(program.PaletteAsBefore());
            if (kind.cursorStyle) {
                EXPECT_EQ(screen.CursorShape(), 2);  // underline
                EXPECT_FALSE(screen.CursorBlink());
            } else {
                EXPECT_EQ(screen.CursorShape(), 1);  // block
                EXPECT_TRUE(screen.CursorBlink());
                EXPECT_EQ(program.Output().find(kCursorBack), std::string::npos);
            }
            // The normal screen as it was, with what the program wrote in line.
            EXPECT_EQ(screen.Row(1).substr(0, sizeof kPrompt - 1), kPrompt) << screen.Dump();
            EXPECT_TRUE(screen.Contains(kInlineLine)) << screen.Dump();
            if (way.left != nullptr) {
                EXPECT_TRUE(screen.Contains(way.left)) << screen.Dump();
            }
            // Colours back to the terminal's own for whatever comes next.
            size_t reset = program.Output().rfind("\x1b[0m");
            ASSERT_NE(reset, std::string::npos);
            size_t lastColour = program.Output().rfind(palette ? "\x1b[0;92m" : "38;2;");
            ASSERT_NE(lastColour, std::string::npos);
            EXPECT_GT(reset, lastColour);
        }
    }
}

// TERM=dumb, or a colour tier that does not exist: refused before a single
// byte goes to the terminal, with the report of a terminal that is missing.
TEST(Terminal, ATerminalWithoutColoursAndCursorIsRefusedBeforeAnythingIsSent) {
    struct Case {
        const char* variable;
        const char* value;
        const char* message;
    } cases[] = {
        {"TERM", "dumb", "neither colours nor cursor addressing"},
        {"QEM_COLORS", "truecolor", "QEM_COLORS=truecolor is none of"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        SpawnOptions options = Probe(true);
        options.env.emplace_back(c.variable, c.value);
        PtyProgram program(options);
        ExitStatus status = program.WaitExit();
        EXPECT_TRUE(status.Exited(152)) << status.Describe();
        EXPECT_TRUE(program.screen().Contains("Runtime error 152 at 00F0:0003."))
            << program.screen().Dump();
        EXPECT_TRUE(program.screen().Contains(c.message)) << program.screen().Dump();
        EXPECT_EQ(program.Output().find('\x1b'), std::string::npos) << "escapes were sent";
        EXPECT_TRUE(qemtest::SameModes(program.Modes(), program.ModesBefore()));
    }
}

TEST(Terminal, WritesInLineAtTheTerminalsCursorUntilTheWholeScreenIsTaken) {
    PtyProgram program(Probe(true));
    ASSERT_TRUE(program.WaitForText("ready")) << program.screen().Dump();
    const qemtest::Screen& screen = program.screen();
    // Row 2 is where the prompt left the cursor.
    EXPECT_EQ(screen.Row(1).substr(0, sizeof kPrompt - 1), kPrompt);
    EXPECT_EQ(screen.Row(2).substr(0, sizeof kInlineLine - 1), kInlineLine) << screen.Dump();
    EXPECT_EQ(screen.Row(3).substr(0, 5), "ready");
    // The first words in light green, the rest in the terminal's colours.
    qemtest::Cell green = screen.At(2, 1);
    EXPECT_EQ(green.fg, (qemtest::Rgb{0x55, 0xFF, 0x55}));
    EXPECT_TRUE(green.defaultBg);
    qemtest::Cell plain = screen.At(2, 20);
    EXPECT_TRUE(plain.defaultFg);
    EXPECT_TRUE(plain.defaultBg);
    EXPECT_FALSE(program.Output().find("\x1b[2J") != std::string::npos);  // never cleared
    program.Send("e");
    EXPECT_TRUE(program.WaitExit().Exited(0));
}

TEST(Terminal, StartsOnATerminalThatNeverAnswersTheCursorQuery) {
    SpawnOptions options = Probe(true);
    options.answerQueries = false;
    PtyProgram program(options);
    ASSERT_TRUE(program.WaitForText("ready")) << program.screen().Dump();
    EXPECT_EQ(program.screen().Row(2).substr(0, sizeof kInlineLine - 1), kInlineLine)
        << program.screen().Dump();
    program.SendKeys({"x"});
    EXPECT_TRUE(program.WaitForText("key 120")) << program.screen().Dump();
    program.Send("e");
    EXPECT_TRUE(program.WaitExit().Exited(0));
}

// The rows that show a key the probe read ("key ..."), in line.
std::vector<std::string> KeyRows(const qemtest::Screen& screen) {
    std::vector<std::string> rows;
    for (int row = 1; row <= screen.Rows(); ++row) {
        std::string line = screen.Row(row);
        if (line.rfind("key ", 0) == 0)
            rows.push_back(line.substr(0, line.find_last_not_of(' ') + 1));
    }
    return rows;
}

// Answers that come after the start-up wait (a slow line), reports nobody
// asked for, strings far longer than any answer, and an answer that a slow
// line splits with quiet spells: none of it is a key, and the key typed
// after it is.
TEST(Terminal, AnswersThatComeLateOrLongAreNoKeys) {
    const std::string late[] = {
        "\x1b]4;0;rgb:0000/0000/0000\x1b\\",
        "\x1b]4;7;rgb:aaaa/aaaa/aaaa\x07",
        "\x1b[3;1R",
        "\x1b[1;1R",
        "\x1bP1$r2 q\x1b\\",
        "\x1b[?12;2$y",
        "\x1b]52;c;" + std::string(10240, 'A') + "\x07",
        "\x1bP" + std::string(10240, 'B') + "\x1b\\",
    };
    for (const std::string& answer : late) {
        SCOPED_TRACE(answer.substr(0, 24));
        PtyProgram program(Probe(true));
        ASSERT_TRUE(program.WaitForText("ready")) << program.screen().Dump();
        program.Send(answer);
        program.SendKeys({"x"});
        EXPECT_TRUE(program.WaitForText("key 120")) << program.screen().Dump();
        EXPECT_EQ(KeyRows(program.screen()), std::vector<std::string>{"key 120"})
            << program.screen().Dump();
        program.Send("e");
        EXPECT_TRUE(program.WaitExit().Exited(0));
    }
    PtyProgram program(Probe(true));
    ASSERT_TRUE(program.WaitForText("ready")) << program.screen().Dump();
    program.SendKeys({"\x1b]4;3;rgb:12", "34/5678/9", "abc\x1b\\", "x"});
    EXPECT_TRUE(program.WaitForText("key 120")) << program.screen().Dump();
    EXPECT_EQ(KeyRows(program.screen()), std::vector<std::string>{"key 120"})
        << program.screen().Dump();
    program.Send("e");
    EXPECT_TRUE(program.WaitExit().Exited(0));
}

// The palette goes back at the end as the terminal reported it, and only
// what it reported in the plain form "rgb:r/g/b" (1 to 4 hex digits each)
// is ever sent back: any other answer counts as none, and that entry goes
// back to the terminal's default, so that nothing the terminal said (a
// second request hidden in an answer, say) is echoed to it.
TEST(Terminal, OnlyAPlainColourAnswerIsPutBackAtTheEnd) {
    struct Case {
        const char* colour;
        bool kept;
    } cases[] = {
        {"rgb:f/0/a", true},
        {"rgb:ABCD/ef01/2345", true},
        {"rgb:0000/0000/0000;5;?", false},
        {"rgb:00000/0000/0000", false},
        {"rgb:0000/0000", false},
        {"rgb:0000//0000", false},
        {"rgb:0000/0000/0000/", false},
        {"rgbi:0.5/0.5/0.5", false},
        {"rgb:0000/0000/0000;", false},
        {"rgb:00 0/0000/0000", false},
        {"#000000", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.colour);
        SpawnOptions options = Probe(false);
        options.answerPalette = true;
        options.paletteAnswers = {{0, c.colour}};
        PtyProgram program(options);
        ASSERT_TRUE(program.WaitForText("ready")) << program.screen().Dump();
        const size_t before = program.Output().size();
        program.Send("e");
        EXPECT_TRUE(program.WaitExit().Exited(0));
        const std::string atEnd = program.Output().substr(before);
        // The other entries as they were, whatever entry 0 said.
        EXPECT_NE(atEnd.find("\x1b]4;1;rgb:"), std::string::npos);
        if (c.kept) {
            EXPECT_NE(atEnd.find(std::string("\x1b]4;0;") + c.colour + "\x1b\\"),
                      std::string::npos);
            EXPECT_EQ(atEnd.find("\x1b]104;0\x07"), std::string::npos);
        } else {
            EXPECT_EQ(atEnd.find("\x1b]4;0;"), std::string::npos);
            EXPECT_NE(atEnd.find("\x1b]104;0\x07"), std::string::npos);
            EXPECT_EQ(atEnd.find(c.colour), std::string::npos) << "echoed back";
        }
    }
}

// In the direct tier and in the palette tier, whose colours are the
// terminal's palette entries set to the DAC's.
TEST(Terminal, DrawsTheWholeScreenOnTheAlternateScreenAfterTheFades) {
    for (bool palette : {false, true}) {
        SCOPED_TRACE(palette ? "palette tier" : "direct tier");
        SpawnOptions options = Probe(false, true);
        options.answerPalette = palette;
        PtyProgram program(options);
        ASSERT_TRUE(program.WaitForText("ready")) << program.screen().Dump();
        const qemtest::Screen& screen = program.screen();
        ASSERT_TRUE(screen.AltScreen());
        // The probe's picture: glyph 'A' + (row + col) mod 26, foreground
        // (3 row + col) mod 16, background (row + col / 10) mod 8, 0-based.
        struct Expected {
            int row, col;
            char glyph;
            qemtest::Rgb fg, bg;
        } cells[] = {
            {1, 2, 'B', {0x00, 0x00, 0xAA}, {0x00, 0x00, 0x00}},
            {2, 5, 'F', {0xAA, 0xAA, 0xAA}, {0x00, 0x00, 0xAA}},
            {3, 7, 'I', {0xFF, 0x55, 0x55}, {0x00, 0xAA, 0x00}},
            {10, 40, 'W', {0x00, 0xAA, 0x00}, {0xAA, 0x00, 0x00}},
            {25, 80, '#', {0xAA, 0xAA, 0xAA}, {0xAA, 0xAA, 0xAA}},
        };
        for (const Expected& e : cells) {
            qemtest::Cell cell = screen.At(e.row, e.col);
            EXPECT_EQ(cell.glyph, e.glyph) << e.row << "," << e.col;
            EXPECT_EQ(cell.fg, e.fg) << e.row << "," << e.col;
            EXPECT_EQ(cell.bg, e.bg) << e.row << "," << e.col;
        }
        EXPECT_EQ(screen.Row(12).substr(29, 5), "ready");
        // And every other cell, as a text buffer dump would be compared.
        int wrong = 0;
        for (int row = 1; row <= 25; ++row) {
            for (int col = 1; col <= 80; ++col) {
                if (row == 12 && col >= 30 && col < 35) continue;
                int glyph = row == 25 && col == 80 ? '#' : 'A' + (row + col - 2) % 26;
                int attribute = ((3 * (row - 1) + col - 1) % 16) | ((row - 1 + (col - 1) / 10) % 8)
                                                                       << 4;
                if (!qemtest::ShowsCell(screen.At(row, col), static_cast<uint8_t>(glyph),
                                        static_cast<uint8_t>(attribute)) &&
                    ++wrong < 4) {
                    ADD_FAILURE() << "cell " << row << "," << col;
                }
            }
        }
        EXPECT_EQ(wrong, 0);
        program.Send("e");
        EXPECT_TRUE(program.WaitExit().Exited(0));
        EXPECT_TRUE(program.PaletteAsBefore());
    }
}

TEST(Terminal, RedrawsWholeOnResizeAndClipsToASmallerTerminal) {
    PtyProgram program(Probe(false));
    ASSERT_TRUE(program.WaitForText("ready")) << program.screen().Dump();
    auto shows = [](int row, int col, int glyph) {
        return [=](const qemtest::Screen& s) { return s.At(row, col).glyph == glyph; };
    };
    // The emulator keeps what fits of its cells when it shrinks, so the
    // redraw is seen in the bytes: a clear, then the clipped picture.
    size_t before = program.Output().size();
    program.Resize(20, 60);
    EXPECT_TRUE(program.WaitFor([&program, before](const qemtest::Screen&) {
        return program.Output().find("\x1b[2J", before) != std::string::npos;
    }));
    EXPECT_TRUE(program.WaitFor(shows(20, 60, 'A' + (19 + 59) % 26))) << program.screen().Dump();
    EXPECT_TRUE(program.WaitFor(shows(1, 1, 'A')));
    program.Resize(25, 80);
    EXPECT_TRUE(program.WaitFor(shows(25, 80, '#'))) << program.screen().Dump();
    EXPECT_TRUE(program.WaitFor(shows(21, 61, 'A' + (20 + 60) % 26)));
    program.Send("e");
    EXPECT_TRUE(program.WaitExit().Exited(0));
}

TEST(Terminal, KeysArriveAsBiosCodes) {
    PtyProgram program(Probe(true));
    ASSERT_TRUE(program.WaitForText("ready")) << program.screen().Dump();
    struct Case {
        std::string bytes;
        const char* shown;
    } cases[] = {
        {"\x1b[A", "key 0 72"},
        {"\x1bOF", "key 0 79"},
        {"\x1b[3~", "key 0 83"},
        {"\x7f", "key 8"},
        {"\xc3\xa9", "key 130"},
        {"\x1b", "key 27"},
        {"\x1b[1;5C", "key 0 77"},
        {"\r", "key 13"},
        // Ctrl-Z suspends nothing and Ctrl-S stops no output: plain keys.
        {"\x1a", "key 26"},
        {"\x13", "key 19"},
    };
    for (const Case& c : cases) {
        program.SendKeys({c.bytes});
        // Each key's line whole: "key 13" is also the start of "key 130".
        EXPECT_TRUE(program.WaitFor([&c](const qemtest::Screen& s) {
            for (int row = 1; row <= s.Rows(); ++row) {
                std::string line = s.Row(row);
                if (line.substr(0, line.find_last_not_of(' ') + 1) == c.shown) return true;
            }
            return false;
        })) << c.shown
            << "\n"
            << program.screen().Dump();
    }
    program.Send("e");
    EXPECT_TRUE(program.WaitExit().Exited(0));
}

// As in video memory, a write shows at once, even when the program then
// reads no key and waits for no retrace for a long time.
TEST(Terminal, WhatIsWrittenShowsWithoutWaitingForAKeyRead) {
    for (bool inlineOnly : {false, true}) {
        SCOPED_TRACE(inlineOnly ? "in line" : "whole screen");
        PtyProgram program(Probe(inlineOnly));
        ASSERT_TRUE(program.WaitForText("ready")) << program.screen().Dump();
        program.Send("w");
        EXPECT_TRUE(program.WaitForText("working")) << program.screen().Dump();
        program.Signal(SIGTERM);
        EXPECT_TRUE(program.WaitExit().Signalled(SIGTERM));
    }
}

// Writes come faster than frames; the report of a failure right after them
// still comes after every one of them is on the screen.
TEST(Terminal, AFailureReportFollowsEverythingWrittenBeforeIt) {
    for (bool inlineOnly : {false, true}) {
        SCOPED_TRACE(inlineOnly ? "in line" : "whole screen");
        PtyProgram program(Probe(inlineOnly));
        ASSERT_TRUE(program.WaitForText("ready")) << program.screen().Dump();
        program.Send("b");
        EXPECT_TRUE(program.WaitExit().Exited(3));
        const std::string& output = program.Output();
        size_t report = output.find("Runtime error 003 at 0042:0008.");
        ASSERT_NE(report, std::string::npos);
        // The screen as the terminal showed it when the report came.
        qemtest::Screen before(25, 80);
        before.Feed(kPrompt);
        before.Feed("\r\n");
        before.Feed(std::string_view(output).substr(0, report));
        if (!inlineOnly) {
            // The last frame, on the alternate screen before it was left.
            size_t left = output.rfind("\x1b[?1049l", report);
            ASSERT_NE(left, std::string::npos);
            qemtest::Screen last(25, 80);
            last.Feed(std::string_view(output).substr(0, left));
            for (int row = 1; row <= 20; ++row) {
                EXPECT_EQ(last.Row(row).substr(49, 12),
                          "burst line " + std::string(1, static_cast<char>('A' + row - 1)))
                    << last.Dump();
            }
        } else {
            for (int row = 1; row <= 20; ++row) {
                EXPECT_TRUE(before.Contains("burst line " +
                                            std::string(1, static_cast<char>('A' + row - 1))))
                    << before.Dump();
            }
        }
    }
}

TEST(Terminal, IsLentToAChildInItsNormalModesAndTakenBack) {
    for (bool palette : {false, true}) {
        for (bool inlineOnly : {false, true}) {
            SCOPED_TRACE(std::string(inlineOnly ? "in line" : "whole screen") +
                         (palette ? ", palette tier" : ""));
            SpawnOptions options = Probe(inlineOnly);
            options.answerPalette = palette;
            options.screenBefore += kCursorBefore;
            PtyProgram program(options);
            ASSERT_TRUE(program.WaitForText("ready")) << program.screen().Dump();
            program.Send("l");
            ASSERT_TRUE(program.WaitForText("back")) << program.screen().Dump();
            const qemtest::Screen& screen = program.screen();
            {
                // The child got the cursor style the terminal had.
                const std::string& output = program.Output();
                size_t child = output.find("child sees a cooked terminal");
                ASSERT_NE(child, std::string::npos);
                size_t styleBack = output.rfind(kCursorBack, child);
                ASSERT_NE(styleBack, std::string::npos);
                EXPECT_EQ(output.substr(styleBack, child - styleBack).find(" q", 4),
                          std::string::npos)
                    << "a cursor style was set between the way back and the child";
            }
            EXPECT_EQ(screen.AltScreen(), !inlineOnly);
            EXPECT_FALSE(screen.CursorVisible());
            if (!inlineOnly) {
                // Drawn whole again on the alternate screen.
                EXPECT_EQ(screen.At(25, 80).glyph, '#');
                EXPECT_EQ(screen.At(1, 1).glyph, 'A');
            }
            if (palette && !inlineOnly) {
                // The child saw the terminal's own palette: it was put back
                // before the child wrote, and set again after.
                const std::string& output = program.Output();
                size_t child = output.find("child sees a cooked terminal");
                ASSERT_NE(child, std::string::npos);
                qemtest::Rgb own = qemtest::UserPaletteEntry(15);
                char back[64];
                snprintf(back, sizeof back, "\x1b]4;15;rgb:%02x%02x/%02x%02x/%02x%02x\x1b\\", own.r,
                         own.r, own.g, own.g, own.b, own.b);
                size_t putBack = output.rfind(back, child);
                ASSERT_NE(putBack, std::string::npos);
                EXPECT_EQ(output.substr(putBack, child - putBack).find("\x07"), std::string::npos)
                    << "a palette entry was set between the way back and the child";
                EXPECT_FALSE(program.PaletteAsBefore());
            }
            program.Send("e");
            EXPECT_TRUE(program.WaitExit().Exited(0));
            EXPECT_TRUE(screen.Contains("child sees a cooked terminal")) << screen.Dump();
            EXPECT_TRUE(qemtest::SameModes(program.Modes(), program.ModesBefore()));
            EXPECT_TRUE(program.PaletteAsBefore());
            EXPECT_EQ(screen.CursorShape(), 2);
            EXPECT_FALSE(screen.CursorBlink());
        }
    }
}

TEST(Terminal, StandardOutputRedirectedKeepsTheReportAndTheScreenStaysOnTheTerminal) {
    std::string log = testing::TempDir() + "console_report.log";
    SpawnOptions options = Probe(false);
    options.stdoutPath = log;
    PtyProgram program(options);
    ASSERT_TRUE(program.WaitForText("ready")) << program.screen().Dump();
    program.Send("f");
    EXPECT_TRUE(program.WaitExit().Exited(3));
    FILE* file = fopen(log.c_str(), "r");
    ASSERT_NE(file, nullptr);
    char text[128] = {};
    size_t n = fread(text, 1, sizeof text - 1, file);
    fclose(file);
    EXPECT_EQ(std::string(text, n), "Runtime error 003 at 0042:0007.\n");
    EXPECT_FALSE(program.screen().Contains("Runtime error"));
    EXPECT_TRUE(qemtest::SameModes(program.Modes(), program.ModesBefore()));
    unlink(log.c_str());
}

// Without a controlling terminal the console cannot start: a clear
// failure, never a hang.
TEST(Terminal, NoTerminalAtAllIsAFailureReport) {
    int out[2], err[2];
    ASSERT_EQ(pipe(out), 0);
    ASSERT_EQ(pipe(err), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        setsid();                             // a new session has no controlling terminal
        setenv("TERM", "xterm-256color", 1);  // whatever ran the tests
        int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        execl(QEM_CONSOLE_EXERCISE, QEM_CONSOLE_EXERCISE, "--probe", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    auto readAll = [](int fd) {
        std::string text;
        char buffer[256];
        ssize_t n;
        while ((n = read(fd, buffer, sizeof buffer)) > 0)
            text.append(buffer, static_cast<size_t>(n));
        close(fd);
        return text;
    };
    std::string report = readAll(out[0]);
    std::string message = readAll(err[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 152);
    EXPECT_EQ(report, "Runtime error 152 at 00F0:0003.\n");
    EXPECT_NE(message.find("no terminal"), std::string::npos) << message;
}

}  // namespace
