// The release's information viewer in a terminal: it shows the art and the
// details, ends on any key and leaves the terminal as it found it.
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/harness/pty_harness.h"
#include "tests/package/splash_test_util.h"

namespace fs = std::filesystem;

namespace {

const fs::path kFiles = fs::path(QEM_SAMPLE_DIR) / "files";

// A destination as the installer leaves it: the viewer and, unless told
// otherwise, the rest of the release beside it.
fs::path Release(const std::string& name, bool withDescriptions) {
    fs::path dir = splash_test::ScratchDir(name);
    fs::copy_file(kFiles / "QEM-INFO.EXE", dir / "QEM-INFO.EXE");
    if (withDescriptions) {
        for (const char* file : {"FILE_ID.ANS", "FILE_ID.DIZ", "FILE_ID.PCB"})
            fs::copy_file(kFiles / file, dir / file);
    }
    return dir;
}

qemtest::SpawnOptions Spawn(std::vector<std::string> argv) {
    qemtest::SpawnOptions options;
    options.argv = std::move(argv);
    options.cwd = "/";  // as the installer leaves it: not the release's directory
    return options;
}

// The row that shows the text, or 0.
int RowOf(const qemtest::Screen& screen, const std::string& text) {
    for (int row = 1; row <= screen.Rows(); ++row)
        if (screen.Row(row).find(text) != std::string::npos) return row;
    return 0;
}

void ExpectArtAndDetails(const qemtest::Screen& screen) {
    int title = RowOf(screen, "quiet ember music");
    ASSERT_GT(title, 0) << screen.Dump();
    // The art's rule in light red, drawn with the CP437 line glyph.
    qemtest::Cell rule = screen.At(title, 6);
    EXPECT_EQ(rule.glyph, 0xC4) << screen.Dump();
    EXPECT_GT(rule.fg.r, 200);
    EXPECT_LT(rule.fg.g, 160);
    int by = RowOf(screen, "by ashwren, made for the");
    ASSERT_GT(by, 0) << screen.Dump();
    EXPECT_TRUE(screen.Contains("released by ashwren on 28-02-98 at 02:20")) << screen.Dump();
    EXPECT_TRUE(screen.Contains("QEM-XM01.XM")) << screen.Dump();
    EXPECT_TRUE(screen.Contains("17934 bytes")) << screen.Dump();
    EXPECT_TRUE(screen.Contains("586 bytes")) << screen.Dump();
    // Art and details fit one 80x25 screen.
    EXPECT_EQ(RowOf(screen, "\xe2\x94\x80\xe2\x94\x80 quiet ember music"), title);
    EXPECT_LE(RowOf(screen, "press any key"), 25);
}

// The viewer drops keys typed before it waits, so tests type only once it
// has put the terminal into raw mode.
bool WaitForRawMode(qemtest::PtyProgram& program) {
    for (int tries = 0; tries < 500; ++tries) {
        if (!(program.Modes().c_lflag & ICANON)) return true;
        program.Pump(qemtest::Millis{20});
    }
    return false;
}

struct KeyCase {
    const char* what;
    std::string key;
};

void PrintTo(const KeyCase& c, std::ostream* out) {
    *out << c.what;
}

class ViewerKeys : public ::testing::TestWithParam<KeyCase> {};

TEST_P(ViewerKeys, ShowTheReleaseThenEndOnTheKey) {
    fs::path dir = Release("keys", true);
    qemtest::PtyProgram program(Spawn({(dir / "QEM-INFO.EXE").string()}));
    ASSERT_TRUE(program.WaitForText("press any key")) << program.screen().Dump();
    ExpectArtAndDetails(program.screen());
    ASSERT_TRUE(WaitForRawMode(program));
    EXPECT_TRUE(program.Running()) << "the viewer waits for its key";
    program.Send(GetParam().key);
    qemtest::ExitStatus status = program.WaitExit();
    EXPECT_TRUE(status.Exited(0)) << GetParam().what << ": " << status.Describe();
    EXPECT_TRUE(qemtest::SameModes(program.Modes(), program.ModesBefore())) << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(Keys, ViewerKeys,
                         ::testing::Values(KeyCase{"a letter", "x"},
                                           KeyCase{"a cursor key", std::string(qemtest::keys::kUp)},
                                           KeyCase{"Enter", std::string(qemtest::keys::kEnter)},
                                           KeyCase{"Ctrl-C", std::string(qemtest::keys::kCtrlC)}),
                         [](const ::testing::TestParamInfo<KeyCase>& param) {
                             std::string name;
                             for (char c : std::string(param.param.what))
                                 if (std::isalnum(static_cast<unsigned char>(c))) name += c;
                             return name;
                         });

TEST(Viewer, FindsTheReleaseWhenStartedFromAnInMemoryCopy) {
    fs::path dir = Release("memory", true);
    qemtest::PtyProgram program(Spawn({QEM_MEMFD_EXEC, (dir / "QEM-INFO.EXE").string()}));
    ASSERT_TRUE(program.WaitForText("press any key")) << program.screen().Dump();
    ExpectArtAndDetails(program.screen());
    ASSERT_TRUE(WaitForRawMode(program));
    program.Send(" ");
    EXPECT_TRUE(program.WaitExit().Exited(0));
}

TEST(Viewer, SaysSoWhenTheArtIsMissingAndStillEndsOnAKey) {
    fs::path dir = Release("bare", false);
    qemtest::PtyProgram program(Spawn({(dir / "QEM-INFO.EXE").string()}));
    ASSERT_TRUE(program.WaitForText("press any key")) << program.screen().Dump();
    const qemtest::Screen& screen = program.screen();
    EXPECT_TRUE(screen.Contains("FILE_ID.ANS cannot be read: No such file or directory"))
        << screen.Dump();
    EXPECT_TRUE(screen.Contains("FILE_ID.DIZ")) << screen.Dump();
    EXPECT_TRUE(screen.Contains("not here")) << screen.Dump();
    EXPECT_TRUE(screen.Contains("17934 bytes")) << screen.Dump();
    ASSERT_TRUE(WaitForRawMode(program));
    program.Send("q");
    EXPECT_TRUE(program.WaitExit().Exited(0));
    EXPECT_TRUE(qemtest::SameModes(program.Modes(), program.ModesBefore()));
}

TEST(Viewer, ShowsTheArtsControlBytesAsGlyphsNeverAsCommands) {
    // A description may come from anywhere: sequences other than the art's
    // own colours and moves must not reach the terminal.
    fs::path dir = Release("hostile", false);
    std::ofstream(dir / "FILE_ID.ANS", std::ios::binary)
        << "\x1b]2;retitled\x07 \x1b[6n \x1bP1$t\x1b\\ \x9b"
           "31m \x1b[31mred\r\n";
    qemtest::PtyProgram program(Spawn({(dir / "QEM-INFO.EXE").string()}));
    ASSERT_TRUE(program.WaitForText("press any key")) << program.screen().Dump();
    const std::string& output = program.Output();
    EXPECT_EQ(output.find("\x1b]"), std::string::npos);
    EXPECT_EQ(output.find("\x1b[6n"), std::string::npos);
    EXPECT_EQ(output.find("\x1bP"), std::string::npos);
    EXPECT_EQ(output.find('\x07'), std::string::npos);
    EXPECT_EQ(output.find("\xc2\x9b"), std::string::npos);
    // What they were drawn as: the glyphs of their bytes.
    int row = RowOf(program.screen(), "]2;retitled");
    ASSERT_GT(row, 0) << program.screen().Dump();
    EXPECT_EQ(program.screen().At(row, 12).glyph, 0x07);  // the bell's glyph, a dot
    EXPECT_TRUE(
        program.screen().Contains("\xc2\xa2"
                                  "31m"))
        << program.screen().Dump();
    int red = RowOf(program.screen(), "red");
    ASSERT_GT(red, 0);
    EXPECT_GT(
        program.screen().At(red, static_cast<int>(program.screen().Row(red).find("red")) + 1).fg.r,
        100);
    ASSERT_TRUE(WaitForRawMode(program));
    program.Send("x");
    EXPECT_TRUE(program.WaitExit().Exited(0));
}

TEST(Viewer, RestoresTheTerminalWhenTerminated) {
    fs::path dir = Release("terminated", true);
    qemtest::PtyProgram program(Spawn({(dir / "QEM-INFO.EXE").string()}));
    ASSERT_TRUE(program.WaitForText("press any key")) << program.screen().Dump();
    ASSERT_TRUE(WaitForRawMode(program));
    program.Signal(SIGTERM);
    qemtest::ExitStatus status = program.WaitExit();
    EXPECT_TRUE(status.Exited(128 + SIGTERM)) << status.Describe();
    EXPECT_TRUE(qemtest::SameModes(program.Modes(), program.ModesBefore()));
}

}  // namespace
