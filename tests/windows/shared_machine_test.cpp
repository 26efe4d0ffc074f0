// The windows installer under Wine on a machine another user shares: a
// release whose viewer tells where it started, installed on a console while
// the other user acts at the installer's prompts (the destination taken,
// the release panel, "done!") or has left directories of theirs where the
// release goes. The other user's entries show to Wine as Anonymous's.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>

#include "tests/hardening/release_kit.h"
#include "tests/sample/sample_run.h"
#include "tests/windows/console_buffer.h"
#include "tests/windows/wine_machine.h"

namespace wintest {
namespace {

// The release: a file, a directory with a word-form entry and the viewer,
// a program that writes its current directory on standard output.
fs::path BuildRelease(const fs::path& folder) {
    const std::string dos = sample_test::ReadFile(QEM_DOS_RELEASE_MANIFEST);
    const size_t splash = dos.find("splash");
    if (splash == std::string::npos) throw std::runtime_error("the dos manifest has no splash");
    sample_test::WriteFile(folder / "first.txt", "the first file\r\n");
    sample_test::WriteFile(folder / "readme.txt", "read me\r\n");
    const std::string manifest =
        "target = \"windows\"\n"
        "releaser = \"WINTEST\"\n"
        "date = \"01-01-99\"\n"
        "time = \"12:00\"\n"
        "viewer = '\\DOCS\\VIEW.EXE'\n" +
        dos.substr(splash, dos.find('\n', splash) - splash + 1) +
        "\n[[entry]]\nkind = \"file\"\nname = \"FIRST.TXT\"\nsource = '" +
        (folder / "first.txt").string() +
        "'\n\n[[entry]]\nkind = \"directory\"\nname = \"DOCS\"\n"
        "\n[[entry]]\nkind = \"word-form\"\nname = \"README.TX_\"\nsource = '" +
        (folder / "readme.txt").string() +
        "'\n\n[[entry]]\nkind = \"file\"\nname = \"VIEW.EXE\"\nsource = '" +
        WindowsProgram("start_report.exe").string() + "'\n";
    sample_test::WriteFile(folder / "release.toml", manifest);
    const fs::path out = folder / "RELEASE.EXE";
    const sample_test::Outcome built = sample_test::RunCommand(
        {QEMPACK_EXE, "build", (folder / "release.toml").string(), "-o", out.string()});
    if (built.exitCode != 0) throw std::runtime_error("qempack: " + built.output);
    return out;
}

struct World {
    fs::path start;  // where the installer runs; the destination is start/dest
    fs::path dest() const { return start / "dest"; }
};

enum class ActsAt { kNowhere, kPanel, kDone };

struct Attack {
    const char* name;
    std::function<void(const World&)> before;
    ActsAt actsAt;
    std::function<void(const World&)> act;  // between the mark and the go-ahead
    int exitCode;
    std::function<void(const World&, const std::string& output)> check;
};

// The program another user puts in the viewer's place: it tells it ran.
void PlantOtherProgram(const World& w) {
    fs::copy_file(WindowsProgram("ctrl_state.exe"), w.start / "other.exe");
}

const std::string kOtherRan = "ignores ctrl-c";

void ExpectViewerRanInTheDestination(const World& w, const std::string& output) {
    EXPECT_NE(output.find("cwd: " + WineMachine::WindowsPath(w.dest()) + "\n"), std::string::npos)
        << output;
}

void ExpectViewerRefusedAsChanged(const World& w, const std::string& output) {
    EXPECT_NE(output.find(WineMachine::WindowsPath(w.dest() / "DOCS" / "VIEW.EXE") +
                          " is no longer the file the installer wrote"),
              std::string::npos)
        << output;
}

const std::string kAnonymous = "NT AUTHORITY\\ANONYMOUS LOGON";

const Attack kAttacks[] = {
    {"TheViewerRunsInTheDestinationAsWritten", [](const World&) {}, ActsAt::kNowhere, nullptr, 0,
     ExpectViewerRanInTheDestination},
    {"AViewerRenamedOverAtDoneIsNotRun", PlantOtherProgram, ActsAt::kDone,
     [](const World& w) {
         fs::copy_file(w.start / "other.exe", w.dest() / "DOCS" / "forged");
         fs::rename(w.dest() / "DOCS" / "forged", w.dest() / "DOCS" / "VIEW.EXE");
     },
     5,
     [](const World& w, const std::string& output) {
         EXPECT_EQ(output.find(kOtherRan), std::string::npos) << output;
         EXPECT_EQ(output.find("cwd: "), std::string::npos) << output;
         ExpectViewerRefusedAsChanged(w, output);
     }},
    {"AViewerSwappedForALinkAtDoneIsNotRun", PlantOtherProgram, ActsAt::kDone,
     [](const World& w) {
         fs::remove(w.dest() / "DOCS" / "VIEW.EXE");
         fs::create_symlink(w.start / "other.exe", w.dest() / "DOCS" / "VIEW.EXE");
     },
     5,
     [](const World& w, const std::string& output) {
         EXPECT_EQ(output.find(kOtherRan), std::string::npos) << output;
         ExpectViewerRefusedAsChanged(w, output);
     }},
    {"AnotherUsersDirectoryBelowTheDestinationIsNotEntered",
     [](const World& w) {
         fs::create_directories(w.dest() / "DOCS");
         fs::permissions(w.dest() / "DOCS", fs::perms::all);
         hardening::GiveToNobody(w.dest() / "DOCS");
     },
     ActsAt::kNowhere, nullptr, 5,
     [](const World& w, const std::string& output) {
         EXPECT_TRUE(fs::is_empty(w.dest() / "DOCS"));
         EXPECT_NE(output.find("the directory " + WineMachine::WindowsPath(w.dest()) +
                               "\\DOCS belongs to " + kAnonymous),
                   std::string::npos)
             << output;
     }},
    {"ADestinationOfAnotherUserIsTheirsToFillAndTheViewerStillRunsAsWritten",
     [](const World& w) {
         fs::create_directories(w.dest() / "DOCS");
         hardening::GiveToNobody(w.dest(), true);
     },
     ActsAt::kNowhere, nullptr, 0,
     [](const World& w, const std::string& output) {
         EXPECT_EQ(sample_test::ReadFile(w.dest() / "DOCS" / "README.TXC"), "read me\r\n");
         ExpectViewerRanInTheDestination(w, output);
     }},
    {"ADestinationMovedAtThePanelIsNotFollowed",
     [](const World& w) { fs::create_directories(w.start / "rootonly"); }, ActsAt::kPanel,
     [](const World& w) {
         fs::rename(w.dest(), w.start / "away");
         fs::create_directory_symlink("rootonly", w.dest());
     },
     5,
     [](const World& w, const std::string& output) {
         EXPECT_NE(output.find("the destination " + WineMachine::WindowsPath(w.dest()) +
                               " is no longer the directory the installer opened"),
                   std::string::npos)
             << output;
         EXPECT_TRUE(fs::is_empty(w.start / "rootonly"));
         EXPECT_TRUE(fs::is_empty(w.start / "away"));
     }},
};

class WindowsSharedMachine : public testing::TestWithParam<Attack> {};

TEST_P(WindowsSharedMachine, TheInstallerUsesOnlyWhatItHeldAndWrote) {
    const Attack& attack = GetParam();
    WineMachine wine;
    const fs::path release = BuildRelease(wine.Scratch());
    World world{wine.Scratch() / "start"};
    fs::create_directories(world.start);
    attack.before(world);
    const fs::path marked = wine.Scratch() / "marked";
    const fs::path acted = wine.Scratch() / "acted";
    ConsoleScript script;
    script.Wait("destination").Type("dest").Key(kEnterKey).Wait("release").Settle();
    if (attack.actsAt == ActsAt::kPanel) script.Mark(marked).Await(acted);
    script.Type(" ").Wait("done!").Settle();
    if (attack.actsAt == ActsAt::kDone) script.Mark(marked).Await(acted);
    script.Type(" ").End();
    std::thread other([&] {
        if (attack.actsAt == ActsAt::kNowhere) return;
        for (int i = 0; i < 6000 && !fs::exists(marked); ++i) usleep(10000);
        attack.act(world);
        sample_test::WriteFile(acted, "");
    });
    RunOptions options;
    options.cwd = world.start;
    const ConsoleRun run = RunInConsole(wine, {release.string()}, script, options);
    other.join();
    EXPECT_EQ(run.exitCode, attack.exitCode) << run.Describe();
    if (attack.exitCode != 0) {
        EXPECT_NE(run.output.find("Runtime error 00" + std::to_string(attack.exitCode) + " at "),
                  std::string::npos)
            << run.Describe();
    }
    attack.check(world, run.output);
}

INSTANTIATE_TEST_SUITE_P(Windows, WindowsSharedMachine, testing::ValuesIn(kAttacks),
                         [](const testing::TestParamInfo<Attack>& param) {
                             return std::string(param.param.name);
                         });

}  // namespace
}  // namespace wintest
