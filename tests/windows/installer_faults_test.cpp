// The windows sample under Wine when something goes wrong: a damaged
// download, a destination it cannot use, a full disk, another user's file
// where the archive copy goes, a link at a file's name, the user's own
// Ctrl-C or Esc. Each ends with its exit code and the failure report on the
// console, and loses nothing that was there before.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <iomanip>
#include <sstream>

#include "tests/hardening/release_kit.h"
#include "tests/sample/sample_run.h"
#include "tests/windows/console_buffer.h"
#include "tests/windows/wine_machine.h"

namespace wintest {
namespace {

// Each row of the table below is one run under Wine, and the single parameterised test plays them
// all. A row damages or arranges a fresh scratch directory, records the keys to press, and names
// the exit code expected. The test then runs the copied installer in a console, compares code and
// output, and lets the row check what is left on disk. Rows share nothing but the constants here,
// which are only read.
const fs::path kSample = QEM_SAMPLE_DIR;
const fs::path kInstaller = kSample / "windows" / "INSTALL.EXE";
const fs::path kXm = kSample / "files" / "QEM-XM01.XM";
const fs::path kDiz = kSample / "files" / "FILE_ID.DIZ";

struct World {
    fs::path start;      // where the installer runs and leaves its archive copy
    fs::path installer;  // the copy of INSTALL.EXE that runs
};

struct Fault {
    const char* name;
    int exitCode;
    std::function<void(World&)> before;
    std::function<void(ConsoleScript&)> keys;
    std::function<void(const World&)> check;
    bool mounts = false;
    // What the words after the report end with: the path the failing call
    // was about. Unset: not looked at.
    std::function<std::string(const World&)> named = {};
};

// The destination typed, Enter, then the key that starts the install.
void InstallInto(ConsoleScript& script, const std::string& destination) {
    // Each Wait stands ahead of the keys that answer it, so that no key is typed at a screen that
    // has not come up yet.
    script.Wait("destination").Type(destination).Key(kEnterKey).Wait("release").Settle().Type(" ");
}

// Counts from 1 for the last byte, so back must lie between 1 and the file's size. The exclusive
// or turns over one bit, so the byte is sure to differ while the length stays the same.
void FlipByteFromTheEnd(const fs::path& file, uintmax_t back) {
    std::string bytes = sample_test::ReadFile(file);
    bytes[bytes.size() - back] = static_cast<char>(bytes[bytes.size() - back] ^ 0x40);
    sample_test::WriteFile(file, bytes);
}

const Fault kFaults[] = {
    {"AChangedPayloadByteIsRefused", 23, [](World& w) { FlipByteFromTheEnd(w.installer, 1000); },
     [](ConsoleScript&) {}, [](const World& w) { EXPECT_TRUE(fs::is_empty(w.start)); }},
    {"AnInstallerCutShortIsRefused", 23,
     [](World& w) { fs::resize_file(w.installer, fs::file_size(w.installer) - 5000); },
     [](ConsoleScript&) {}, [](const World& w) { EXPECT_TRUE(fs::is_empty(w.start)); }},
    {"ADestinationThatNamesAFile", 3,
     [](World& w) { sample_test::WriteFile(w.start / "FILE", "a plain file"); },
     [](ConsoleScript& s) { InstallInto(s, "FILE"); },
     [](const World& w) {
         EXPECT_EQ(sample_test::ReadFile(w.start / "FILE"), "a plain file");
         EXPECT_FALSE(fs::exists(w.start / "TEMPINST.QEM")) << "the archive copy goes";
     },
     false,
     [](const World& w) {
         return " (while entering the destination " + WineMachine::WindowsPath(w.start / "FILE") +
                ", which is a file)";
     }},
    {"ADirectoryAtAnEntrysName", 5,
     [](World& w) { fs::create_directories(w.start / "dest" / "QEM-XM01.XM"); },
     [](ConsoleScript& s) { InstallInto(s, "dest"); },
     [](const World& w) {
         EXPECT_TRUE(fs::is_directory(w.start / "dest" / "QEM-XM01.XM"));
         EXPECT_TRUE(fs::is_empty(w.start / "dest" / "QEM-XM01.XM"));
         EXPECT_FALSE(fs::exists(w.start / "TEMPINST.QEM")) << "the archive copy goes";
     },
     false,
     [](const World&) { return std::string(" (while making QEM-XM01.XM, which is a directory)"); }},
    {"ADiskTooSmallKeepsTheFileItWouldReplace", 101,
     [](World& w) {
         hardening::MountSmallDisk(w.start / "disk", 128 * 1024);
         sample_test::WriteFile(w.start / "disk" / "QEM-XM01.XM", "the old module");
     },
     [](ConsoleScript& s) { InstallInto(s, "disk"); },
     [](const World& w) {
         EXPECT_EQ(sample_test::ListTree(w.start / "disk"),
                   std::vector<std::string>{"QEM-XM01.XM"});
         EXPECT_EQ(sample_test::ReadFile(w.start / "disk" / "QEM-XM01.XM"), "the old module");
         EXPECT_FALSE(fs::exists(w.start / "TEMPINST.QEM")) << "the archive copy goes";
     },
     // Found before anything is written; its words are disk_room_test's.
     true},
    {"AnArchiveCopyPlantedByAnotherUserIsRefusedUntouched", 5,
     [](World& w) {
         sample_test::WriteFile(w.start / "TEMPINST.QEM", "planted");
         hardening::GiveToNobody(w.start / "TEMPINST.QEM");
     },
     [](ConsoleScript&) {},
     [](const World& w) {
         EXPECT_EQ(sample_test::ReadFile(w.start / "TEMPINST.QEM"), "planted");
         EXPECT_EQ(sample_test::ListTree(w.start), std::vector<std::string>{"TEMPINST.QEM"});
     }},
    {"ALinkAtAnEntrysNameIsReplacedNotWrittenThrough", 0,
     [](World& w) {
         fs::create_directories(w.start / "dest");
         sample_test::WriteFile(w.start / "outside.txt", "not the release's");
         fs::create_symlink("../outside.txt", w.start / "dest" / "FILE_ID.DIZ");
     },
     [](ConsoleScript& s) {
         InstallInto(s, "dest");
         s.Wait("done!").Type(" ").Wait("253559 bytes").Type(" ");
     },
     [](const World& w) {
         EXPECT_EQ(sample_test::ReadFile(w.start / "outside.txt"), "not the release's");
         EXPECT_FALSE(fs::is_symlink(w.start / "dest" / "FILE_ID.DIZ"));
         EXPECT_EQ(sample_test::ReadFile(w.start / "dest" / "FILE_ID.DIZ"),
                   sample_test::ReadFile(kDiz));
     }},
    {"CtrlCAtThePrompt", 255, [](World&) {},
     [](ConsoleScript& s) { s.Wait("destination").CtrlC(); },
     [](const World& w) { EXPECT_FALSE(fs::exists(w.start / "dest")); }},
    {"EscAtThePromptErasesTheArchiveCopy", 0, [](World&) {},
     [](ConsoleScript& s) { s.Wait("destination").Key(kEscKey); },
     [](const World& w) { EXPECT_TRUE(fs::is_empty(w.start)); }},
};

// The number is padded to three digits: 5 gives "Runtime error 005 at " and 101 stays as it is.
// The place that follows differs from fault to fault, so the text stops before it.
std::string Report(int number) {
    std::ostringstream text;
    text << "Runtime error " << std::setw(3) << std::setfill('0') << number << " at ";
    return text.str();
}

class WindowsFaults : public testing::TestWithParam<Fault> {};

TEST_P(WindowsFaults, EndWithTheirNumberAndLoseNothing) {
    const Fault& fault = GetParam();
    if (fault.mounts) {
        std::string why;
        if (!hardening::PrivateMounts(&why)) GTEST_SKIP() << why;
    }
    WineMachine wine;
    World world{wine.Scratch() / "start", wine.Scratch() / "INSTALL.EXE"};
    fs::create_directories(world.start);
    fs::copy_file(kInstaller, world.installer);
    fault.before(world);
    ConsoleScript script;
    fault.keys(script);
    script.End();
    if (fault.exitCode == 255) script.Screen();
    RunOptions options;
    options.cwd = world.start;
    const ConsoleRun run = RunInConsole(wine, {world.installer.string()}, script, options);
    EXPECT_EQ(run.exitCode, fault.exitCode) << run.Describe();
    // The report on standard output, in words on standard error; Ctrl-C's
    // "^C" on the console the user is given back.
    if (fault.exitCode == 255) {
        ASSERT_FALSE(run.screens.empty()) << run.Describe();
        EXPECT_TRUE(run.screens.back().Shows("^C")) << run.screens.back().Describe();
    } else if (fault.exitCode != 0) {
        EXPECT_EQ(run.output.substr(0, Report(fault.exitCode).size()), Report(fault.exitCode))
            << run.Describe();
        if (fault.named) {
            const std::string named = fault.named(world) + "\n";
            EXPECT_NE(run.output.find(named), std::string::npos)
                << run.Describe() << "\nshould name " << named;
        }
    } else {
        EXPECT_EQ(run.output, "") << run.Describe();
    }
    fault.check(world);
    if (fault.mounts) hardening::UnmountBelow(wine.Scratch());
}

INSTANTIATE_TEST_SUITE_P(Windows, WindowsFaults, testing::ValuesIn(kFaults),
                         [](const testing::TestParamInfo<Fault>& param) {
                             // This becomes part of the test's name, so row names must be unique
                             // and hold only letters, digits and underscores.
                             return std::string(param.param.name);
                         });

}  // namespace
}  // namespace wintest
