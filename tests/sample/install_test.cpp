// The sample installer run to its end in a terminal, as a user runs it: the
// screens at the prompt, at the release panel and after "done!" checked cell
// by cell, the files on disk, the archive copy, the viewer and the exit code.
#include <gtest/gtest.h>

#include <sstream>

#include "tests/sample/sample_run.h"

namespace sample_test {
namespace {

void ExpectSampleInstalled(const fs::path& folder) {
    const SampleRelease& sample = Sample();
    for (size_t i = 0; i < sample.names.size(); ++i) {
        const fs::path installed = folder / sample.names[i];
        ASSERT_TRUE(fs::is_regular_file(installed)) << installed;
        EXPECT_TRUE(ReadFile(installed) == ReadFile(sample.sources[i]))
            << installed << " differs from " << sample.sources[i];
    }
}

// The last key, then the release's viewer, which shows the files beside it
// and waits for a key of its own; the installer ends after it.
void EndThroughTheViewer(qemtest::PtyProgram& program) {
    program.Send(" ");
    ASSERT_TRUE(program.WaitFor(
        [](const qemtest::Screen& s) {
            return s.Contains("253559 bytes") && s.Contains("press any key");
        },
        kStage))
        << program.screen().Dump();
    EXPECT_TRUE(program.Running()) << "the installer did not wait for its viewer";
    program.Send(" ");
    const qemtest::ExitStatus status = program.WaitExit(kStage);
    EXPECT_TRUE(status.Exited(0)) << status.Describe() << "\n" << program.screen().Dump();
    EXPECT_TRUE(program.screen().CursorVisible());
}

TEST(SampleInstall, IntoANewDirectory) {
    ScratchFolder folder;
    const fs::path start = folder.Make("start");
    auto program = StartInstaller({.cwd = start});

    ASSERT_TRUE(WaitForScreen(*program, PromptScreen()));
    EXPECT_TRUE(WaitForEditorCursor(*program, 37));
    // The payload is the release's files back to back behind the image, and
    // the archive copy in the start directory holds exactly it.
    const std::string payload = Sample().Payload();
    EXPECT_TRUE(ReadFile(Sample().installer).substr(Sample().ImageLength()) == payload);
    EXPECT_TRUE(ReadFile(start / "TEMPINST.QEM") == payload);

    program->Send("dest\r");
    ASSERT_TRUE(WaitForScreen(*program, PanelScreen("dest")));
    EXPECT_FALSE(program->screen().CursorVisible());
    // Accepted and made, as the expansion spells it; nothing unpacked yet.
    EXPECT_EQ(ListTree(start), (std::vector<std::string>{"TEMPINST.QEM", "dest/"}));

    program->Send(" ");
    ASSERT_TRUE(WaitForScreen(*program, EndScreen(SampleEndLog())));
    EXPECT_FALSE(program->screen().CursorVisible());
    ExpectSampleInstalled(start / "dest");
    EXPECT_EQ(ListTree(start), (std::vector<std::string>{"dest/", "dest/FILE_ID.ANS",
                                                         "dest/FILE_ID.DIZ", "dest/FILE_ID.PCB",
                                                         "dest/QEM-INFO.EXE", "dest/QEM-XM01.XM"}));

    EndThroughTheViewer(*program);
}

// The sample packed with zstd shows the same screens and installs the same
// files; its archive copy holds the payload decoded.
TEST(SampleInstall, PackedWithZstdAsStored) {
    ScratchFolder folder;
    const fs::path packed = BuildPackedSample(folder, "zstd");
    const std::string payload = Sample().Payload();
    ASSERT_LT(fs::file_size(packed), fs::file_size(Sample().installer)) << "not packed";

    const fs::path start = folder.Make("start");
    auto program = StartInstaller({.cwd = start, .argv = {packed.string()}});
    ASSERT_TRUE(WaitForScreen(*program, PromptScreen()));
    EXPECT_TRUE(ReadFile(start / "TEMPINST.QEM") == payload);
    program->Send("dest\r");
    ASSERT_TRUE(WaitForScreen(*program, PanelScreen("dest")));
    program->Send(" ");
    ASSERT_TRUE(WaitForScreen(*program, EndScreen(SampleEndLog())));
    ExpectSampleInstalled(start / "dest");
    EXPECT_FALSE(fs::exists(start / "TEMPINST.QEM"));
    EndThroughTheViewer(*program);
}

// Typed as a Linux user types it: "~" is the home directory, a directory
// there keeps the case it has on disk, the new one is made as typed.
TEST(SampleInstall, BelowHomeInTheTypedCase) {
    ScratchFolder folder;
    const fs::path start = folder.Make("start");
    const fs::path home = folder.Make("home");
    fs::create_directory(home / "Games");
    auto program = StartInstaller({.cwd = start, .env = {{"HOME", home.string()}}});
    ASSERT_TRUE(WaitForScreen(*program, PromptScreen()));
    program->Send("~/games/MyGame\r");
    ASSERT_TRUE(WaitForScreen(*program, PanelScreen("~/games/MyGame")));
    program->Send(" ");
    ASSERT_TRUE(WaitForScreen(*program, EndScreen(SampleEndLog())));
    ExpectSampleInstalled(home / "Games" / "MyGame");
    EXPECT_EQ(ListTree(home).size(), 2 + Sample().names.size());
    EXPECT_EQ(ListTree(start), (std::vector<std::string>{}));
    EndThroughTheViewer(*program);
}

TEST(SampleInstall, EnterOnAnEmptyFieldInstallsIntoTheStartDirectory) {
    ScratchFolder folder;
    const fs::path start = folder.Make("start");
    auto program = StartInstaller({.cwd = start});
    ASSERT_TRUE(WaitForScreen(*program, PromptScreen()));
    program->Send("\r");
    ASSERT_TRUE(WaitForScreen(*program, PanelScreen("")));
    program->Send("x");
    // Files in the start directory itself show as their bare names too.
    ASSERT_TRUE(WaitForScreen(*program, EndScreen(SampleEndLog())));
    ExpectSampleInstalled(start);
    EXPECT_FALSE(fs::exists(start / "TEMPINST.QEM"));
    EXPECT_EQ(ListTree(start).size(), Sample().names.size());
    EndThroughTheViewer(*program);
}

// A cursor key at the release panel gives two codes; the panel takes the
// first, and the second is the key the wait after "done!" reads, so the
// install goes on to the viewer without another key.
TEST(SampleInstall, ACursorKeyAtThePanelAlsoAnswersTheLastWait) {
    ScratchFolder folder;
    const fs::path start = folder.Make("start");
    auto program = StartInstaller({.cwd = start});
    ASSERT_TRUE(WaitForScreen(*program, PromptScreen()));
    program->Send("dest\r");
    ASSERT_TRUE(WaitForScreen(*program, PanelScreen("dest")));
    program->Send(qemtest::keys::kRight);
    ASSERT_TRUE(program->WaitFor(
        [](const qemtest::Screen& s) {
            return s.Contains("253559 bytes") && s.Contains("press any key");
        },
        kStage))
        << program->screen().Dump();
    ExpectSampleInstalled(start / "dest");
    program->Send(" ");
    const qemtest::ExitStatus status = program->WaitExit(kStage);
    EXPECT_TRUE(status.Exited(0)) << status.Describe();
}

TEST(SampleInstall, SecondRunInTheSameDirectoryOverwritesAndReinstalls) {
    ScratchFolder folder;
    const fs::path start = folder.Make("start");
    {
        auto first = StartInstaller({.cwd = start});
        ASSERT_TRUE(WaitForScreen(*first, PromptScreen()));
        first->Send("dest\r");
        ASSERT_TRUE(first->WaitForText("hit a key to start unpacking...", kStage));
        first->Send(" ");
        ASSERT_TRUE(first->WaitForText("done!  press any key to exit!", kStage));
        EndThroughTheViewer(*first);
    }
    ExpectSampleInstalled(start / "dest");

    // A stale archive copy longer than the payload, and an install that has
    // since been changed: a longer module and a shorter description.
    WriteFile(start / "TEMPINST.QEM", std::string(400000, 'x'));
    WriteFile(start / "dest/QEM-XM01.XM", std::string(300000, 'y'));
    WriteFile(start / "dest/FILE_ID.DIZ", "z");

    auto second = StartInstaller({.cwd = start});
    ASSERT_TRUE(WaitForScreen(*second, PromptScreen()));
    EXPECT_TRUE(ReadFile(start / "TEMPINST.QEM") == Sample().Payload());
    // Typed differently, the same directory.
    second->Send("DeSt\\\r");
    ASSERT_TRUE(WaitForScreen(*second, PanelScreen("DeSt\\")));
    second->Send(" ");
    ASSERT_TRUE(WaitForScreen(*second, EndScreen(SampleEndLog())));
    ExpectSampleInstalled(start / "dest");
    EXPECT_EQ(ListTree(start).size(), 1 + Sample().names.size());
    EndThroughTheViewer(*second);
}

// The installer runs wherever the C library does: it links nothing else,
// the C++ runtime included (a sanitized build brings its runtimes along).
// Its dynamic section is read through the program headers: the image
// carries no section table.
#if !defined(__SANITIZE_ADDRESS__)
TEST(SampleInstall, NeedsTheCLibraryAlone) {
    const Outcome dump = RunCommand({"/usr/bin/readelf", "-dW", Sample().installer.string()});
    ASSERT_EQ(dump.exitCode, 0) << dump.output;
    std::vector<std::string> needed;
    std::istringstream lines(dump.output);
    for (std::string line; std::getline(lines, line);) {
        const size_t open = line.find('[');
        if (line.find("(NEEDED)") == std::string::npos || open == std::string::npos) continue;
        needed.push_back(line.substr(open + 1, line.find(']', open) - open - 1));
    }
    EXPECT_EQ(needed, (std::vector<std::string>{"libc.so.6"}));
}
#endif

}  // namespace
}  // namespace sample_test
