// Windows programs under Wine, each run in a prefix of its own: the build
// makes one prefix (scripts/make-wine-prefix.sh) and every WineMachine
// copies it, so runs in parallel never share a Wine server or a registry.
// Wine maps the host's root to drive Z:, so a program sees the host folder
// /tmp/x as Z:\tmp\x; drive C: is the prefix's own.
//
//     wintest::WineMachine wine;
//     wintest::WineRun run = wine.Run({program, "arg"}, {.cwd = folder});
//     EXPECT_EQ(run.exitCode, 0) << run.Describe();
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace wintest {

namespace fs = std::filesystem;

struct WineRun {
    int exitCode = -1;  // -1: did not end by itself (killed at the time limit)
    std::string out, err;
    std::string Describe() const;
};

struct RunOptions {
    fs::path cwd;       // empty: the machine's scratch folder
    std::string input;  // standard input (no console: Wine gives none without a terminal)
    std::chrono::milliseconds timeout{60000};
};

class WineMachine {
  public:
    // A copy of the template prefix, with a scratch folder and a private
    // HOME. With an owner, everything belongs to that user, and programs
    // run as that user (Wine refuses a prefix that is not the user's own).
    WineMachine();
    explicit WineMachine(uid_t owner, gid_t group);
    ~WineMachine();
    WineMachine(const WineMachine&) = delete;
    WineMachine& operator=(const WineMachine&) = delete;

    // A folder of the test's own on the host, the default working folder.
    const fs::path& Scratch() const { return scratch_; }
    // The prefix's drive C: as a host folder.
    fs::path DriveC() const { return prefix_ / "drive_c"; }
    // The Windows name of a host path ("Z:\tmp\x\NAME").
    static std::string WindowsPath(const fs::path& host);

    // Runs `wine argv...` (argv[0] a host path of a .exe, or a program
    // Wine knows, such as cmd) and waits for it to end.
    WineRun Run(const std::vector<std::string>& argv, RunOptions options = {});

    // The variables every run sets (the locale, WINEPREFIX, HOME, WINEDEBUG, ...), for
    // harnesses that start Wine themselves (a pty); DISPLAY is to be unset.
    std::vector<std::pair<std::string, std::string>> Environment() const;
    // The user that runs the programs.
    uid_t Owner() const { return owner_; }
    gid_t Group() const { return group_; }

  private:
    fs::path root_, prefix_, home_, scratch_;
    uid_t owner_;
    gid_t group_;
};

// The test programs built for windows (tests/windows/programs), by file name.
fs::path WindowsProgram(const std::string& name);

}  // namespace wintest
