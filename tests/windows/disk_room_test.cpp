// The windows sample under Wine on small disks: the room a release needs is
// asked of the disks before anything is written, and a disk too small ends
// the install with 101, the words naming the disk, what is needed and what
// is free. Wine (8.0) takes FSCTL_SET_SPARSE and ignores it, refuses
// FSCTL_SET_ZERO_DATA (ERROR_NOT_SUPPORTED) and GetVolumeInformationByHandleW
// (ERROR_INVALID_FUNCTION): the archive copy stays whole there, and the room
// check counts it whole.
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <utility>

#include "tests/hardening/release_kit.h"
#include "tests/sample/sample_run.h"
#include "tests/windows/console_buffer.h"
#include "tests/windows/wine_machine.h"

namespace wintest {
namespace {

const fs::path kSample = QEM_SAMPLE_DIR;
const fs::path kInstaller = kSample / "windows" / "INSTALL.EXE";
constexpr uint64_t kMargin = 1024 * 1024;

struct Shortage {
    bool said = false;
    std::string disk;
    std::string holding;
    uint64_t needed = 0;
    uint64_t free = 0;
};

// The words of a room shortage on standard error.
Shortage ShortageIn(const std::string& output) {
    static const std::regex kWords(
        "installer: the disk (.+) \\(holding (.+)\\) has too little room: the install needs "
        "([0-9]+) bytes \\([0-9]+\\.[0-9] MiB\\) more there and ([0-9]+) bytes "
        "\\([0-9]+\\.[0-9] MiB\\) is free; nothing was installed\\. Make room on it, or install "
        "to another disk, and start the installer again\n");
    std::smatch match;
    Shortage shortage;
    if (!std::regex_search(output, match, kWords)) return shortage;
    shortage = {true, match[1], match[2], std::stoull(match[3]), std::stoull(match[4])};
    return shortage;
}

bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// The failure report of the room check before the archive copy is written,
// and of the one before the release is.
constexpr const char* kCopyCheck = "Runtime error 101 at 0002:0013.";
constexpr const char* kInstallCheck = "Runtime error 101 at 0003:0012.";

// The windows release's files, where the sample has them.
const std::pair<const char*, fs::path> kReleaseFiles[] = {
    {"QEM-XM01.XM", kSample / "files" / "QEM-XM01.XM"},
    {"QEM-INFO.EXE", kSample / "files-windows" / "QEM-INFO.EXE"},
    {"FILE_ID.ANS", kSample / "files" / "FILE_ID.ANS"},
    {"FILE_ID.DIZ", kSample / "files" / "FILE_ID.DIZ"},
    {"FILE_ID.PCB", kSample / "files" / "FILE_ID.PCB"},
};

uint64_t ReleaseBytes() {
    uint64_t bytes = 0;
    for (const auto& [name, source] : kReleaseFiles) bytes += fs::file_size(source);
    return bytes;
}

class WindowsDiskRoom : public testing::Test {
  protected:
    void SetUp() override {
        std::string why;
        if (!hardening::PrivateMounts(&why)) GTEST_SKIP() << why;
        // Its server started after the mounts were made private, so that it
        // sees the small disks mounted below.
        wine_ = std::make_unique<WineMachine>();
        installer_ = wine_->Scratch() / "INSTALL.EXE";
        fs::copy_file(kInstaller, installer_);
    }
    void TearDown() override {
        if (wine_ != nullptr) hardening::UnmountBelow(wine_->Scratch());
    }

    // Runs the installer in `start`; with a destination, starts the install
    // there, and with `installs` goes through the screens after it.
    ConsoleRun Run(const fs::path& start, const std::string& destination, bool installs = false) {
        ConsoleScript script;
        if (!destination.empty()) {
            script.Wait("destination").Type(destination).Key(kEnterKey).Wait("release").Settle();
            script.Type(" ");
        }
        if (installs) script.Wait("done!").Type(" ").Wait("253559 bytes").Type(" ");
        script.End();
        RunOptions options;
        options.cwd = start;
        return RunInConsole(*wine_, {installer_.string()}, script, options);
    }

    std::unique_ptr<WineMachine> wine_;
    fs::path installer_;
};

// The archive copy's room, the release's on a disk of its own, and the
// release's beside its archive copy on one disk: each disk too small is
// named with the sizes before a byte is written, and an install that fits
// the copy and the release whole installs.
TEST_F(WindowsDiskRoom, ATooSmallDiskIsNamedBeforeAnythingIsWritten) {
    const fs::path scratch = wine_->Scratch();

    // The start directory's disk cannot hold the archive copy.
    const fs::path tiny = scratch / "tiny";
    hardening::MountSmallDisk(tiny, 64 * 1024);
    ConsoleRun run = Run(tiny, "");
    EXPECT_EQ(run.exitCode, 101) << run.Describe();
    EXPECT_TRUE(StartsWith(run.output, kCopyCheck)) << run.Describe();
    const Shortage copy = ShortageIn(run.output);
    ASSERT_TRUE(copy.said) << run.Describe();
    EXPECT_EQ(copy.disk, WineMachine::WindowsPath(tiny) + "\\");
    EXPECT_LE(copy.free, 64u * 1024);
    EXPECT_GT(copy.needed, kMargin + 64 * 1024);
    EXPECT_TRUE(fs::is_empty(tiny)) << "no archive copy left";
    const uint64_t copyRoom = copy.needed;

    // The destination's disk, the archive copy elsewhere: the release's
    // files with the margin.
    const fs::path start = scratch / "start";
    fs::create_directories(start);
    hardening::MountSmallDisk(start / "disk", 256 * 1024);
    sample_test::WriteFile(start / "disk" / "QEM-XM01.XM", "the old module");
    run = Run(start, "disk");
    EXPECT_EQ(run.exitCode, 101) << run.Describe();
    EXPECT_TRUE(StartsWith(run.output, kInstallCheck)) << run.Describe();
    const Shortage apart = ShortageIn(run.output);
    ASSERT_TRUE(apart.said) << run.Describe();
    EXPECT_EQ(apart.disk, WineMachine::WindowsPath(start / "disk") + "\\");
    EXPECT_EQ(apart.holding, WineMachine::WindowsPath(start / "disk"));
    EXPECT_LE(apart.free, 256u * 1024);
    EXPECT_GE(apart.needed, ReleaseBytes() + kMargin);
    EXPECT_EQ(sample_test::ListTree(start / "disk"), std::vector<std::string>{"QEM-XM01.XM"});
    EXPECT_EQ(sample_test::ReadFile(start / "disk" / "QEM-XM01.XM"), "the old module");
    EXPECT_FALSE(fs::exists(start / "TEMPINST.QEM")) << "the archive copy goes";

    // One disk for both, with room for the copy and a little more: the
    // copy, kept whole, leaves too little, and the release is counted in
    // full beside it (a copy giving its room back would need less than the
    // release's bytes).
    const fs::path shared = scratch / "shared";
    hardening::MountSmallDisk(shared, copyRoom + 128 * 1024);
    run = Run(shared, "dest");
    EXPECT_EQ(run.exitCode, 101) << run.Describe();
    EXPECT_TRUE(StartsWith(run.output, kInstallCheck)) << run.Describe();
    const Shortage beside = ShortageIn(run.output);
    ASSERT_TRUE(beside.said) << run.Describe();
    EXPECT_EQ(beside.disk, WineMachine::WindowsPath(shared) + "\\");
    EXPECT_EQ(beside.needed, apart.needed) << "the copy counted whole";
    EXPECT_LT(beside.free, beside.needed);
    EXPECT_EQ(sample_test::ListTree(shared), std::vector<std::string>{"dest/"});

    // Room for the copy and the whole release: it installs, and the copy
    // goes.
    const fs::path roomy = scratch / "roomy";
    hardening::MountSmallDisk(roomy, copyRoom + apart.needed + 64 * 1024);
    run = Run(roomy, "dest", true);
    EXPECT_EQ(run.exitCode, 0) << run.Describe();
    EXPECT_EQ(run.output, "") << run.Describe();
    EXPECT_FALSE(fs::exists(roomy / "TEMPINST.QEM"));
    for (const auto& [name, source] : kReleaseFiles) {
        EXPECT_TRUE(sample_test::ReadFile(roomy / "dest" / name) == sample_test::ReadFile(source))
            << name;
    }
}

}  // namespace
}  // namespace wintest
