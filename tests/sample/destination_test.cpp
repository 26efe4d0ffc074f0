// The destination prompt of the sample installer, typed at through a
// terminal: its editing keys as a terminal sends them, destinations that are
// refused and reopen the editor, Esc, a destination that names a file, and a
// terminal that is too small or changes size.
#include <gtest/gtest.h>

#include "installer/places.h"
#include "tests/sample/sample_run.h"

namespace sample_test {
namespace {

using namespace qemtest::keys;

// Esc at the prompt: the archive copy goes, the screen is cleared to blanks
// on black before the terminal is given back.
void ExpectEscEnd(qemtest::PtyProgram& program, const fs::path& start,
                  const std::vector<std::string>& leftInStart) {
    program.Send(kEsc);
    const qemtest::ExitStatus status = program.WaitExit(kStage);
    EXPECT_TRUE(status.Exited(0)) << status.Describe();
    EXPECT_EQ(ListTree(start), leftInStart);
    auto last = ScreenAtRelease(program.Output());
    ASSERT_NE(last, nullptr);
    TextScreen blank;
    blank.Fill(1, 1, kRows * kColumns, ' ', Attribute(15, 0));
    EXPECT_TRUE(Differences(*last, blank).empty()) << Describe(Differences(*last, blank));
    EXPECT_FALSE(program.screen().AltScreen());
}

TEST(SampleDestination, EditingKeysAsATerminalSendsThemThenEsc) {
    ScratchFolder folder;
    const fs::path start = folder.Make("start");
    auto program = StartInstaller({.cwd = start});
    ASSERT_TRUE(WaitForScreen(*program, PromptScreen()));

    // Keys without a meaning in the editor (Tab, F1, F10, Page Up, Up, Down)
    // change nothing; the others edit as on a PC keyboard.
    program->Send(std::string("abc") + std::string(kLeft) + std::string(kLeft) + "X" +
                  std::string(kTab) + std::string(kF1) + std::string(kF10) + std::string(kPageUp) +
                  std::string(kUp) + std::string(kDown));
    ASSERT_TRUE(WaitForScreen(*program, PromptScreen("aXbc")));
    EXPECT_TRUE(WaitForEditorCursor(*program, 39));
    program->Send(std::string(kHome) + "Y" + std::string(kEnd) + std::string(kBackspace));
    ASSERT_TRUE(WaitForScreen(*program, PromptScreen("YaXb")));
    EXPECT_TRUE(WaitForEditorCursor(*program, 41));

    // Insert turns overwrite on, with a block cursor; behind the end the
    // characters are appended.
    program->Send(std::string(kInsert) + "ZZ" + std::string(kHome) + std::string(kDelete));
    ASSERT_TRUE(WaitForScreen(*program, PromptScreen("aXbZZ")));
    EXPECT_TRUE(program->screen().CursorVisible());
    EXPECT_EQ(program->screen().CursorShape(), 1) << "a block cursor in overwrite mode";
    EXPECT_EQ(program->screen().CursorColumn(), 37);

    ExpectEscEnd(*program, start, {});
    // The user's own screen is back, with the start-up lines on it.
    ExpectStartupLines(program->screen(), 2, "");
}

TEST(SampleDestination, RefusedDestinationsReopenTheEditorOnTheExpandedPath) {
    ScratchFolder folder;
    const fs::path start = folder.Make("start");
    fs::create_directory(start / ".hid");  // a hidden directory, which the search passes over
    const std::string here = DosPath(start);
    const struct {
        std::string typed;
        std::string shown;
    } kRefused[] = {
        {"C:\\", "C:"},  // a root: without its backslash, a bare drive
        {"sub\\..\\.\\nope\\deeper\\", here + "\\nope\\deeper"},  // one level is made, no more
        {".hid", here + "\\.hid"},                                // neither found nor made
        {"a:\\games", "A:\\games"},                               // a drive that is not there
    };
    auto program = StartInstaller({.cwd = start});
    ASSERT_TRUE(WaitForScreen(*program, PromptScreen()));
    std::string field;
    for (const auto& refused : kRefused) {
        SCOPED_TRACE(refused.typed);
        std::string keys;
        for (size_t i = 0; i < field.size(); ++i) keys += kBackspace;
        program->Send(keys + refused.typed + "\r");
        // The lamp still blinks and the field holds the expanded path.
        ASSERT_TRUE(WaitForScreen(*program, PromptScreen(refused.shown)));
        EXPECT_TRUE(WaitForEditorCursor(*program, 37 + static_cast<int>(refused.shown.size())));
        field = refused.shown;
    }
    EXPECT_EQ(ListTree(start), (std::vector<std::string>{".hid/", "TEMPINST.QEM"}));
    ExpectEscEnd(*program, start, {".hid/"});
}

TEST(SampleDestination, AFileNamedAsDestinationFailsWhenEntered) {
    ScratchFolder folder;
    const fs::path start = folder.Make("start");
    WriteFile(start / "AFILE", "not a directory\n");
    const fs::path report = folder / "stdout.txt";
    auto program = StartInstaller({.cwd = start, .stdoutPath = report.string()});
    ASSERT_TRUE(WaitForScreen(*program, PromptScreen()));
    program->Send("afile\r");
    // The search finds plain files too, so the file is accepted.
    ASSERT_TRUE(WaitForScreen(*program, PanelScreen("afile")));
    program->Send(" ");
    const qemtest::ExitStatus status = program->WaitExit(kStage);
    EXPECT_TRUE(status.Exited(3)) << status.Describe();
    EXPECT_EQ(ReadFile(report), FailureReport(3, kAtExtractEnterDestination));
    EXPECT_FALSE(program->screen().Contains("Runtime error")) << program->screen().Dump();

    // The archive copy goes with the failure; the file is untouched.
    EXPECT_EQ(ListTree(start), (std::vector<std::string>{"AFILE"}));
    EXPECT_EQ(ReadFile(start / "AFILE"), "not a directory\n");

    // The screen as the failure left it: the run had begun (its lamps blink,
    // the bar is empty), the release panel's lines not yet wiped.
    auto last = ScreenAtRelease(program->Output());
    ASSERT_NE(last, nullptr);
    TextScreen expected = PanelScreen("afile");
    expected.Put(38, 7, "progress      ", Attribute(15, 0));
    expected.Fill(37, 8, 43, ' ', Attribute(15, 0));
    expected.Fill(43, 8, 25, ' ', Attribute(0, 4));
    expected.Put(68, 8, "[...%]", Attribute(4, 0));
    expected.Set(60, 10, 0xFE, Attribute(12, 0));
    expected.Set(40, 11, 0xFE, Attribute(28, 0));
    expected.Set(60, 11, 0xFE, Attribute(28, 0));
    EXPECT_TRUE(Differences(*last, expected).empty()) << Describe(Differences(*last, expected));
}

// Answers to the start-up queries that a slow line brings only once the
// editor runs, before and amid typing: the field shows what was typed, no
// more.
TEST(SampleDestination, LateTerminalAnswersAreNotTyped) {
    const std::string late =
        "\x1b]4;0;rgb:0000/0000/0000\x1b\\\x1b]4;1;rgb:0000/0000/aaaa\x07\x1b[1;1R\x1b[3;1R"
        "\x1bP1$r2 q\x1b\\\x1b[?12;2$y";
    ScratchFolder folder;
    const fs::path start = folder.Make("start");
    auto program = StartInstaller({.cwd = start});
    ASSERT_TRUE(WaitForScreen(*program, PromptScreen()));
    program->SendKeys({late});
    ASSERT_TRUE(WaitForScreen(*program, PromptScreen()));
    EXPECT_TRUE(WaitForEditorCursor(*program, 37));
    program->SendKeys({"C:", late, "\\GAME"});
    ASSERT_TRUE(WaitForScreen(*program, PromptScreen("C:\\GAME")));
    EXPECT_TRUE(WaitForEditorCursor(*program, 44));
    ExpectEscEnd(*program, start, {});
}

// A terminal smaller than 80x25 shows the screen's top left; once it is
// large enough again the whole screen is drawn anew.
TEST(SampleDestination, SmallTerminalThenResized) {
    ScratchFolder folder;
    const fs::path start = folder.Make("start");
    auto program = StartInstaller({.cwd = start, .rows = 20, .cols = 60});
    ASSERT_TRUE(WaitForScreen(*program, PromptScreen()));
    EXPECT_TRUE(program->WaitForText("the screen needs 80x25; this terminal is 60x20"))
        << program->screen().Dump();
    program->Send("ab");
    ASSERT_TRUE(WaitForScreen(*program, PromptScreen("ab")));
    program->Resize(kRows, kColumns);
    ASSERT_TRUE(WaitForScreen(*program, PromptScreen("ab")));
    EXPECT_TRUE(WaitForEditorCursor(*program, 39));
    program->Resize(12, 40);
    program->Resize(kRows, kColumns);
    program->Send("c");
    ASSERT_TRUE(WaitForScreen(*program, PromptScreen("abc")));
    ExpectEscEnd(*program, start, {});
}

}  // namespace
}  // namespace sample_test
