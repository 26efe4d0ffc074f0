// The windows sample installed as a user installs it: `wine INSTALL.EXE`
// typed at a shell in a terminal, where Wine draws the console, and the
// same run on a console of its own, read back cell by cell. Both go from
// the destination prompt to "done!" and through the viewer, and leave the
// release's files as they were packed.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/harness/pty_harness.h"
#include "tests/sample/sample_run.h"
#include "tests/windows/console_buffer.h"
#include "tests/windows/wine_machine.h"

namespace wintest {
namespace {

const fs::path kSample = QEM_SAMPLE_DIR;
const fs::path kInstaller = kSample / "windows" / "INSTALL.EXE";

struct SampleFile {
    const char* name;
    fs::path source;
};
const SampleFile kFiles[] = {
    {"QEM-XM01.XM", kSample / "files" / "QEM-XM01.XM"},
    {"QEM-INFO.EXE", kSample / "files-windows" / "QEM-INFO.EXE"},
    {"FILE_ID.ANS", kSample / "files" / "FILE_ID.ANS"},
    {"FILE_ID.DIZ", kSample / "files" / "FILE_ID.DIZ"},
    {"FILE_ID.PCB", kSample / "files" / "FILE_ID.PCB"},
};

void ExpectInstalled(const fs::path& folder) {
    std::vector<std::string> expected = {"dest/"};
    for (const SampleFile& file : kFiles) {
        expected.push_back(std::string("dest/") + file.name);
        EXPECT_TRUE(sample_test::ReadFile(folder / "dest" / file.name) ==
                    sample_test::ReadFile(file.source))
            << file.name << " differs from " << file.source;
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(sample_test::ListTree(folder), expected);
}

// A console cannot blink: a blinking cell stands steady in its colours.
sample_test::TextScreen Steady(sample_test::TextScreen screen) {
    for (size_t at = 1; at < screen.bytes.size(); at += 2) screen.bytes[at] &= 0x7F;
    return screen;
}

TEST(WindowsSample, InstallsThroughTheScreenInATerminal) {
    WineMachine wine;
    const fs::path start = wine.Scratch() / "start";
    fs::create_directories(start);
    qemtest::SpawnOptions options;
    options.argv = {"/usr/bin/wine", kInstaller.string()};
    options.cwd = start.string();
    options.env = wine.Environment();
    options.unsetEnv = {"DISPLAY", "WAYLAND_DISPLAY"};
    // Wine draws the console in the terminal's 16 ANSI colours.
    options.pcPalette = true;
    qemtest::PtyProgram program(options);
    ASSERT_TRUE(sample_test::WaitForScreen(program, Steady(sample_test::PromptScreen())));
    program.Send("dest\r");
    ASSERT_TRUE(sample_test::WaitForScreen(program, Steady(sample_test::PanelScreen("dest"))));
    program.Send(" ");
    ASSERT_TRUE(sample_test::WaitForScreen(
        program, Steady(sample_test::EndScreen(sample_test::SampleEndLog()))));
    ExpectInstalled(start);
    EXPECT_FALSE(fs::exists(start / "TEMPINST.QEM"));

    // The last key, then the release's viewer, which waits for a key of its own.
    program.Send(" ");
    ASSERT_TRUE(program.WaitFor(
        [](const qemtest::Screen& s) {
            return s.Contains("253559 bytes") && s.Contains("press any key");
        },
        sample_test::kStage))
        << program.screen().Dump();
    EXPECT_TRUE(program.Running()) << "the installer did not wait for its viewer";
    program.Send(" ");
    const qemtest::ExitStatus status = program.WaitExit(sample_test::kStage);
    EXPECT_TRUE(status.Exited(0)) << status.Describe() << "\n" << program.screen().Dump();
}

TEST(WindowsSample, InstallsOnAConsoleReadBackCellByCell) {
    WineMachine wine;
    const fs::path start = wine.Scratch() / "start";
    fs::create_directories(start);
    ConsoleScript script;
    script.Wait("destination").Settle().Screen();
    script.Type("dest").Key(kEnterKey).Wait("release").Settle().Screen();
    script.Type(" ").Wait("done!").Settle().Screen();
    script.Type(" ").Wait("253559 bytes").Screen().Type(" ").End();
    RunOptions options;
    options.cwd = start;
    const ConsoleRun run = RunInConsole(wine, {kInstaller.string()}, script, options);
    ASSERT_TRUE(run.scriptDone) << run.Describe();
    EXPECT_EQ(run.exitCode, 0) << run.Describe();
    ASSERT_EQ(run.screens.size(), 4u) << run.Describe();
    EXPECT_EQ(run.screens[0].DifferencesFrom(sample_test::PromptScreen().bytes.data()), "")
        << run.screens[0].Describe();
    EXPECT_EQ(run.screens[1].DifferencesFrom(sample_test::PanelScreen("dest").bytes.data()), "")
        << run.screens[1].Describe();
    EXPECT_EQ(run.screens[2].DifferencesFrom(
                  sample_test::EndScreen(sample_test::SampleEndLog()).bytes.data()),
              "")
        << run.screens[2].Describe();
    EXPECT_TRUE(run.screens[3].Shows("253559 bytes")) << run.screens[3].Describe();
    ExpectInstalled(start);
    EXPECT_FALSE(fs::exists(start / "TEMPINST.QEM"));
}

}  // namespace
}  // namespace wintest
