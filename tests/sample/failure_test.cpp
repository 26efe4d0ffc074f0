// Ways out of the sample installer other than a finished install: Ctrl-C,
// an installer without a payload, a start directory it cannot write and a
// disk that fills up. Standard output goes to a file where the failure report
// is checked, so that it is read exactly; the screen is the terminal.
#include <errno.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <string.h>
#include <sys/mount.h>
#include <unistd.h>

#include "installer/places.h"
#include "tests/sample/sample_run.h"

namespace sample_test {
namespace {

// A tmpfs of a few pages mounted for one test, in a mount namespace of this
// test process's own, so that it goes away with the process whatever
// happens. Mounting needs root (or the capability); without it the test is
// skipped.
class SmallDisk {
  public:
    SmallDisk(const fs::path& where, size_t bytes) : where_(where) {
        static bool ownNamespace = false;
        if (!ownNamespace) {
            if (unshare(CLONE_NEWNS) != 0 ||
                mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
                error_ = std::string("cannot make a mount namespace: ") + strerror(errno);
                return;
            }
            ownNamespace = true;
        }
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
        if (mount("tmpfs", where.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
            error_ = std::string("cannot mount a tmpfs: ") + strerror(errno);
            return;
        }
        mounted_ = true;
    }
    ~SmallDisk() {
        if (mounted_) umount2(where_.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& error() const { return error_; }

  private:
    fs::path where_;
    bool mounted_ = false;
    std::string error_;
};

TEST(SampleFailure, CtrlCAtTheReleasePanel) {
    ScratchFolder folder;
    const fs::path start = folder.Make("start");
    auto program = StartInstaller({.cwd = start});
    ASSERT_TRUE(WaitForScreen(*program, PromptScreen()));
    program->Send("dest\r");
    ASSERT_TRUE(WaitForScreen(*program, PanelScreen("dest")));
    program->Send(qemtest::keys::kCtrlC);
    const qemtest::ExitStatus status = program->WaitExit(kStage);
    EXPECT_TRUE(status.Exited(255)) << status.Describe();
    // "^C" is left on the user's own screen, readable on a line of its own
    // under the start-up lines, and the terminal has its modes back.
    EXPECT_FALSE(program->screen().AltScreen());
    ExpectStartupLines(program->screen(), 2, "");
    EXPECT_EQ(program->screen().Row(kFirstStartupRow + 2).substr(0, 3), "^C ")
        << program->screen().Dump();
    EXPECT_EQ(program->screen().CursorRow(), kFirstStartupRow + 3);
    EXPECT_TRUE(qemtest::SameModes(program->Modes(), program->ModesBefore()));
    EXPECT_EQ(ListTree(start), (std::vector<std::string>{"TEMPINST.QEM", "dest/"}));
    EXPECT_TRUE(ReadFile(start / "TEMPINST.QEM") == Sample().Payload());
}

// An installer cut at its program image's end is a damaged download, not an
// empty release: it is refused before any screen of its own, and its empty
// archive copy goes.
TEST(SampleFailure, AnInstallerCutAtItsPayloadIsRefused) {
    ScratchFolder folder;
    const fs::path start = folder.Make("start");
    const fs::path installer = folder / "empty.run";
    const fs::path report = folder / "stdout.txt";
    fs::copy_file(Sample().installer, installer);
    fs::resize_file(installer, Sample().ImageLength());
    fs::permissions(installer, fs::perms(0755));
    auto program =
        StartInstaller({.cwd = start, .argv = {installer.string()}, .stdoutPath = report.string()});
    const qemtest::ExitStatus status = program->WaitExit(kStage);
    EXPECT_TRUE(status.Exited(23)) << status.Describe();
    EXPECT_EQ(ReadFile(report), FailureReport(23, kAtSeparateCheck));
    EXPECT_EQ(ListTree(start), (std::vector<std::string>{}));
    EXPECT_FALSE(program->screen().Contains("separated installation package"));
    EXPECT_EQ(ScreenAtRelease(program->Output()), nullptr) << "the whole screen was taken";
}

TEST(SampleFailure, ReadOnlyStartDirectory) {
    ScratchFolder folder;
    const fs::path start = folder.Make("start");
    // Copied where any user can read it: the installer reads itself.
    const fs::path installer = folder / "install.run";
    fs::copy_file(Sample().installer, installer);
    fs::permissions(installer, fs::perms(0755));
    fs::permissions(start, fs::perms(0555));
    std::vector<std::string> argv = {installer.string()};
    if (geteuid() == 0) {
        // Root writes anywhere; an ordinary user is refused.
        const char* setpriv = "/usr/bin/setpriv";
        if (access(setpriv, X_OK) != 0) GTEST_SKIP() << "running as root without " << setpriv;
        argv.insert(argv.begin(), {setpriv, "--reuid=65534", "--regid=65534", "--clear-groups"});
    }
    const fs::path report = folder / "stdout.txt";
    auto program = StartInstaller({.cwd = start, .argv = argv, .stdoutPath = report.string()});
    const qemtest::ExitStatus status = program->WaitExit(kStage);
    EXPECT_TRUE(status.Exited(5)) << status.Describe() << "\n" << program->screen().Dump();
    EXPECT_EQ(ReadFile(report), FailureReport(5, kAtSeparateCreateTarget));
    EXPECT_TRUE(ListTree(start).empty());
    EXPECT_EQ(ScreenAtRelease(program->Output()), nullptr);
}

// A disk without room for the archive copy, and one without room for the
// release: each is found before a byte is written there, and the failure
// leaves nothing of the install behind (a disk that fills up meanwhile is
// the hardening tests' own).
TEST(SampleFailure, FullDisk) {
    const struct {
        const char* what;
        bool startOnDisk;  // else the destination is the small disk
        size_t diskBytes;
        Place at;
    } kCases[] = {
        {"the archive copy", true, 64 * 1024, kAtSeparateCheckRoom},
        {"the release", false, 256 * 1024, kAtExtractCheckRoom},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        ScratchFolder folder;
        const fs::path start = folder.Make("start");
        const fs::path destination = c.startOnDisk ? start : folder.Make("start/full");
        SmallDisk disk(destination, c.diskBytes);
        if (!disk.mounted()) GTEST_SKIP() << "no small disk for this test: " << disk.error();

        const fs::path report = folder / "stdout.txt";
        auto program = StartInstaller({.cwd = start, .stdoutPath = report.string()});
        if (!c.startOnDisk) {
            ASSERT_TRUE(WaitForScreen(*program, PromptScreen()));
            program->Send("full\r");
            ASSERT_TRUE(WaitForScreen(*program, PanelScreen("full")));
            program->Send(" ");
        }
        const qemtest::ExitStatus status = program->WaitExit(kStage);
        EXPECT_TRUE(status.Exited(101)) << status.Describe() << "\n" << program->screen().Dump();
        EXPECT_EQ(ReadFile(report), FailureReport(101, c.at));

        if (c.startOnDisk) {
            EXPECT_TRUE(ListTree(start).empty());
            EXPECT_EQ(ScreenAtRelease(program->Output()), nullptr);
            continue;
        }
        // The destination made when it was accepted, and nothing in it.
        EXPECT_EQ(ListTree(start), (std::vector<std::string>{"full/"}));
        // Found as the run began, before the log window was cleared: the
        // release panel's lines are still up, no entry shown.
        auto last = ScreenAtRelease(program->Output());
        ASSERT_NE(last, nullptr);
        EXPECT_EQ(TextAt(*last, 47, 14, 9), "releaser:");
    }
}

}  // namespace
}  // namespace sample_test
