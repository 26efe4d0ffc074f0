// The sample installer as a script runs it: --target from plain pipes,
// with no terminal anywhere, installs what the screen installs.
#include <unistd.h>

#include <algorithm>

#include "tests/hardening/release_kit.h"
#include "tests/sample/sample_run.h"

namespace sample_test {
namespace {

// In a session of its own, with no terminal anywhere.
hardening::PipeOutcome RunPiped(const fs::path& cwd, const std::vector<std::string>& args) {
    hardening::Release release;
    release.installer = Sample().installer;
    return hardening::RunFromPipe(release, args, {.startDir = cwd});
}

TEST(SampleTarget, InstallsTheSampleFromAPipe) {
    ScratchFolder scratch;
    const fs::path start = scratch.Make("start");
    const hardening::PipeOutcome run = RunPiped(start, {"--target", "DEST", "--verbose"});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ(run.out, "");
    std::string expectedLines = "releaser: " + Sample().releaser + ", date: " + Sample().date +
                                ", time: " + Sample().time + "\n";
    std::vector<std::string> expectedTree = {"DEST/"};
    for (const std::string& name : Sample().names) {
        expectedLines += name + "\n";
        expectedTree.push_back("DEST/" + name);
    }
    EXPECT_EQ(run.err, expectedLines);
    std::sort(expectedTree.begin(), expectedTree.end());
    EXPECT_EQ(ListTree(start), expectedTree) << "the archive copy went, nothing else is left";
    for (size_t i = 0; i < Sample().names.size(); ++i) {
        EXPECT_TRUE(ReadFile(start / "DEST" / Sample().names[i]) == ReadFile(Sample().sources[i]))
            << Sample().names[i];
    }
}

// An emulator's user mode (qemu's) has no execveat and answers for the
// program's own /proc links itself. Run through it, by a relative name, the
// installer still reads its own file, installs, and starts its viewer. (Not a
// sanitized build: the emulator backs its shadow memory with real memory,
// until the machine runs out.)
#if !defined(__SANITIZE_ADDRESS__)
TEST(SampleTarget, InstallsUnderAnEmulatorStartedByARelativeName) {
    const std::string emulator = "/usr/bin/qemu-x86_64-static";
    if (access(emulator.c_str(), X_OK) != 0) {
        GTEST_SKIP() << "no " << emulator << " (scripts/ensure-deps.sh installs qemu-user-static)";
    }
    ScratchFolder scratch;
    const fs::path start = scratch.Make("start");
    fs::copy_file(Sample().installer, start / "install.run");
    hardening::Release release;
    release.installer = "./install.run";
    const hardening::PipeOutcome run = hardening::RunFromPipe(
        release, {"--target", "DEST", "--run-viewer"}, {.startDir = start, .through = {emulator}});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("released by"), std::string::npos) << "the viewer ran:\n" << run.out;
    EXPECT_FALSE(fs::exists(start / "TEMPINST.QEM"));
    for (size_t i = 0; i < Sample().names.size(); ++i) {
        EXPECT_TRUE(ReadFile(start / "DEST" / Sample().names[i]) == ReadFile(Sample().sources[i]))
            << Sample().names[i];
    }
}
#endif

// Without a terminal and without --target the installer cannot show its
// screen: the report stays what it was, and the line after it says what
// to do instead.
TEST(SampleTarget, WithoutATerminalTheWordsSuggestTarget) {
    ScratchFolder scratch;
    const fs::path start = scratch.Make("start");
    const hardening::PipeOutcome run = RunPiped(start, {});
    EXPECT_EQ(run.exitCode, 152);
    EXPECT_EQ(run.out, "Runtime error 152 at 00F0:0003.\n");
    EXPECT_NE(run.err.find("installer: there is no terminal"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("--target DIR"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace sample_test
