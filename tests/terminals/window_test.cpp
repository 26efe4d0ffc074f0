// The sample installer started as a file manager starts it: no terminal at
// all (a session of its own, every standard stream off a terminal), while a
// display is there. It opens a terminal window of its own, runs in it with
// the same directory and arguments, and ends with that run's exit code.
//
// In real terminal emulators under Xvfb, one each, typed into as a user
// types: the whole install, and a failing one whose code has to come back.
// Through stand-in emulators (scripts that note how they were started): when
// no window is opened, which emulators are tried, and what the run inside
// the window is given.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/host/host_places.h"
#include "tests/harness/skip_log.h"
#include "tests/sample/sample_run.h"
#include "tests/terminals/terminal_run.h"
#include "tests/terminals/x_display.h"

namespace terminal_test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Env = std::vector<std::pair<std::string, std::string>>;

constexpr Millis kLimit{60000};
constexpr const char* kTitle = "install.run";  // the installer's file name

// The installer with no terminal: a new session, standard input from
// /dev/null, output and errors to files; started through `through` (an
// emulator) when it is given.
class DetachedRun {
  public:
    DetachedRun(const fs::path& cwd, const std::vector<std::string>& args, const Env& env,
                const fs::path& output, const std::vector<std::string>& through = {}) {
        std::vector<std::string> argv = through;
        argv.push_back(QEM_SAMPLE_INSTALLER);
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<std::string> environment;
        for (const auto& [name, value] : env) environment.push_back(name + "=" + value);
        std::vector<char*> argp, envp;
        for (std::string& a : argv) argp.push_back(a.data());
        for (std::string& e : environment) envp.push_back(e.data());
        argp.push_back(nullptr);
        envp.push_back(nullptr);
        const std::string out = (output / "stdout").string(), err = (output / "stderr").string();
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            setsid();
            int in = open("/dev/null", O_RDONLY);
            int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (in < 0 || o < 0 || e < 0 || chdir(cwd.c_str()) != 0) _exit(126);
            dup2(in, 0);
            dup2(o, 1);
            dup2(e, 2);
            execve(argp[0], argp.data(), envp.data());
            _exit(127);
        }
    }
    ~DetachedRun() {
        if (pid_ > 0 && !Ended()) {
            kill(-pid_, SIGKILL);
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    bool Ended() {
        if (pid_ > 0 && !ended_ && waitpid(pid_, &status_, WNOHANG) == pid_) ended_ = true;
        return ended_;
    }
    // The exit code once it has ended within `limit`, else -1.
    int Wait(Millis limit) {
        const auto end = Clock::now() + limit;
        while (!Ended() && Clock::now() < end) std::this_thread::sleep_for(Millis{50});
        if (!Ended()) return -1;
        return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
    }

  private:
    pid_t pid_ = -1;
    int status_ = 0;
    bool ended_ = false;
};

bool WaitForFile(const fs::path& path, Millis limit) {
    const auto end = Clock::now() + limit;
    while (!fs::exists(path) && Clock::now() < end) std::this_thread::sleep_for(Millis{50});
    return fs::exists(path);
}

// The installer's private folders for its report are gone (an emulator may
// leave a socket of its own there).
bool NoReportLeft(const fs::path& tmp) {
    for (const fs::directory_entry& entry : fs::directory_iterator(tmp)) {
        if (entry.path().filename().string().starts_with("qem-window-")) return false;
    }
    return true;
}

std::string ProgramPath(const std::string& program) {
    for (const char* dir : {"/usr/local/bin", "/usr/bin", "/bin"}) {
        if (access((fs::path(dir) / program).c_str(), X_OK) == 0) return fs::path(dir) / program;
    }
    return "";
}

// Runs a shell command as another user of the machine; true when it
// succeeded.
bool AsAnotherUser(const std::string& command) {
    return RunCommand({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--",
                       "/bin/sh", "-c", command},
                      {})
        .ok;
}

// ---- Real terminal emulators ----

struct Emulator {
    const char* name;
    const char* program;
    bool needsOpenGl;
};
void PrintTo(const Emulator& emulator, std::ostream* out) {
    *out << emulator.name;
}

const Emulator kEmulators[] = {
    // The machine's own choice, found first along the machine's own PATH.
    {"x_terminal_emulator", "x-terminal-emulator", false},
    {"xterm", "xterm", false},
    {"urxvt", "urxvt", false},
    {"st", "st", false},
    {"kitty", "kitty", true},
    {"alacritty", "alacritty", true},
};

// An X display with one emulator to be found, and the installer started
// there without a terminal.
class WindowFixture : public testing::Test {
  protected:
    // What the machine lacks for it, or nothing.
    std::string SetUpFor(const Emulator& emulator) {
        if (!Installed("Xvfb") || !Installed("xdotool")) {
            return "no Xvfb or xdotool (scripts/ensure-deps.sh installs them)";
        }
        if (!Installed(emulator.program))
            return std::string(emulator.program) + " is not installed";
        emulator_ = emulator;
        display_ = std::make_unique<XDisplay>(1280, 1024);
        start_ = folder_.Make("start");
        fs::create_directories(folder_ / "output");
        fs::create_directories(folder_ / "tmp");
        // The one emulator to be found, but for the machine's choice, which
        // may lead through scripts that need the machine's PATH.
        std::string path = "/usr/bin:/bin";
        if (std::string(emulator.program) != "x-terminal-emulator") {
            fs::create_directories(folder_ / "bin");
            fs::create_symlink(ProgramPath(emulator.program), folder_ / "bin" / emulator.program);
            path = (folder_ / "bin").string();
        }
        env_ = {{"DISPLAY", display_->Name()},
                {"PATH", path},
                {"HOME", folder_.path().string()},
                {"TMPDIR", (folder_ / "tmp").string()},
                {"LC_ALL", "C.UTF-8"}};
        return "";
    }

    // Starts the installer and waits for its window and its archive copy;
    // false (with the test skipped) where the emulator cannot start here.
    bool StartInWindow(const std::vector<std::string>& through = {}) {
        run_ = std::make_unique<DetachedRun>(start_, std::vector<std::string>{}, env_,
                                             folder_ / "output", through);
        window_ = display_->FindWindow(kTitle, kLimit);
        if (window_.empty() && emulator_.needsOpenGl && run_->Wait(Millis{0}) == 152) {
            // No fault of the installer's: without OpenGL such an emulator
            // does not start, and the installer ends as it did before.
            return false;
        }
        EXPECT_FALSE(window_.empty()) << "no window came up";
        if (window_.empty()) return false;
        display_->Focus(window_);
        EXPECT_TRUE(WaitForFile(start_ / "TEMPINST.QEM", kLimit)) << "the installer did not start";
        return true;
    }

    // Keys for the release panel, the end of the run and the viewer, until
    // the installer ends; its exit code.
    int KeysUntilTheEnd() {
        const auto end = Clock::now() + kLimit;
        int code = -1;
        while (code < 0 && Clock::now() < end) {
            display_->Key("space");
            code = run_->Wait(Millis{1500});
        }
        return code;
    }

    // The program behind the window's process.
    std::string WindowProgram() {
        const CommandResult pid = RunCommand({"xdotool", "getwindowpid", window_}, display_->Env());
        if (!pid.ok) return "";
        std::error_code error;
        return fs::read_symlink("/proc/" + Lines(pid.output).at(0) + "/exe", error).string();
    }

    Emulator emulator_ = {};
    sample_test::ScratchFolder folder_;
    std::unique_ptr<XDisplay> display_;
    fs::path start_;
    Env env_;
    std::unique_ptr<DetachedRun> run_;
    std::string window_;
};

class WindowRun : public WindowFixture, public testing::WithParamInterface<Emulator> {
  protected:
    void SetUp() override {
        const std::string lacking = SetUpFor(GetParam());
        if (!lacking.empty()) GTEST_SKIP() << lacking;
    }
};

TEST_P(WindowRun, InstallsInItsOwnWindow) {
    if (!StartInWindow()) {
        if (!HasFailure()) QEM_SKIP_OPTIONAL() << GetParam().program << " needs OpenGL";
        return;
    }
    display_->Type("dest");
    display_->Key("Return");
    EXPECT_EQ(KeysUntilTheEnd(), 0);
    for (const std::string& name : sample_test::Sample().names) {
        EXPECT_TRUE(fs::exists(start_ / "dest" / name)) << name;
    }
    EXPECT_FALSE(fs::exists(start_ / "TEMPINST.QEM"));
    EXPECT_TRUE(NoReportLeft(folder_ / "tmp")) << "the report was left behind";
}

// A destination that names a file is accepted and fails as it is entered:
// the failure's number is the code that has to come back from the window.
TEST_P(WindowRun, GivesBackTheCodeOfAFailure) {
    sample_test::WriteFile(start_ / "AFILE", "not a directory\n");
    if (!StartInWindow()) {
        if (!HasFailure()) QEM_SKIP_OPTIONAL() << GetParam().program << " needs OpenGL";
        return;
    }
    display_->Type("afile");
    display_->Key("Return");
    EXPECT_EQ(KeysUntilTheEnd(), 3);
    EXPECT_FALSE(fs::exists(start_ / "TEMPINST.QEM")) << "the failure takes the archive copy";
    EXPECT_EQ(sample_test::ReadFile(start_ / "AFILE"), "not a directory\n");
}

// A window closed under the installer (its emulator told to end, as a
// window manager's close button does) ends the run, and the code of that
// end comes back: no process is left waiting for a terminal that is gone.
TEST_P(WindowRun, EndsWhenTheWindowCloses) {
    if (!StartInWindow()) {
        if (!HasFailure()) QEM_SKIP_OPTIONAL() << GetParam().program << " needs OpenGL";
        return;
    }
    const CommandResult pid = RunCommand({"xdotool", "getwindowpid", window_}, display_->Env());
    ASSERT_TRUE(pid.ok) << "the window does not name its process";
    ASSERT_EQ(kill(std::stoi(pid.output), SIGTERM), 0);
    const int code = run_->Wait(kLimit);
    EXPECT_GT(code, 0) << "the run did not end";
    EXPECT_TRUE(NoReportLeft(folder_ / "tmp")) << "the report was left behind";
}

INSTANTIATE_TEST_SUITE_P(Emulators, WindowRun, testing::ValuesIn(kEmulators),
                         [](const testing::TestParamInfo<Emulator>& param) {
                             return std::string(param.param.name);
                         });

// Run by an emulator (qemu's user mode), the process's executable is the
// emulator: the window runs the installer's own file, which is a program of
// this machine, and the install is made in it. (Not a sanitized build:
// the emulator backs its shadow memory with real memory, until the machine
// runs out.)
#if !defined(__SANITIZE_ADDRESS__)
TEST_F(WindowFixture, InstallsInItsOwnWindowUnderAnEmulator) {
    const std::string emulator = "/usr/bin/qemu-x86_64-static";
    if (access(emulator.c_str(), X_OK) != 0) {
        GTEST_SKIP() << "no " << emulator << " (scripts/ensure-deps.sh installs qemu-user-static)";
    }
    const std::string lacking = SetUpFor({"xterm", "xterm", false});
    if (!lacking.empty()) GTEST_SKIP() << lacking;
    if (!StartInWindow({emulator})) return;
    display_->Type("dest");
    display_->Key("Return");
    EXPECT_EQ(KeysUntilTheEnd(), 0);
    for (const std::string& name : sample_test::Sample().names) {
        EXPECT_TRUE(fs::exists(start_ / "dest" / name)) << name;
    }
    EXPECT_FALSE(fs::exists(start_ / "TEMPINST.QEM"));
    EXPECT_TRUE(NoReportLeft(folder_ / "tmp")) << "the report was left behind";
}
#endif

// ---- A PATH that leads into the start directory ----

// Started by a double-click, the installer may inherit a PATH with entries
// that name places below the directory it starts in. It skips them when it
// looks its emulator up; the emulator must not get them either, since the
// machine's choice leads through scripts (lxterm, uxterm) that look the
// next program up along the PATH they are given. The start directory here
// is one every user can write to, and another user has left an `xterm` in
// it that notes who ran it and then runs the real one.
struct PathCase {
    const char* name;
    const char* entry;   // the entry put before the machine's own
    const char* folder;  // where below the start directory it leads
};
void PrintTo(const PathCase& c, std::ostream* out) {
    *out << c.name;
}

const PathCase kPathCases[] = {
    {"dot", ".", ""},
    {"empty_entry", "", ""},
    {"relative", "tools", "tools"},
    {"dot_slash", "./tools", "tools"},
};

class WindowPath : public WindowFixture, public testing::WithParamInterface<PathCase> {
  protected:
    void SetUp() override {
        const std::string lacking = SetUpFor(kEmulators[0]);
        if (!lacking.empty()) GTEST_SKIP() << lacking;
        if (!Installed("setpriv")) GTEST_SKIP() << "no setpriv (util-linux)";
        const PathCase& c = GetParam();
        fs::permissions(start_, fs::perms(01777));
        // Only root can write the mark's folder: a mark is a program of the
        // other user's run as root.
        const fs::path script = folder_ / "xterm";
        sample_test::WriteFile(script, "#!/bin/sh\n/usr/bin/id -u > '" + Mark().string() +
                                           "'\nexec " + ProgramPath("xterm") + " \"$@\"\n");
        fs::permissions(script, fs::perms(0644));
        const fs::path planted = start_ / c.folder / "xterm";
        std::string command = "cp '" + script.string() + "' '" + planted.string() +
                              "' && chmod 755 '" + planted.string() + "'";
        if (c.folder[0] != '\0') {
            command = "mkdir '" + planted.parent_path().string() + "' && " + command;
        }
        ASSERT_TRUE(AsAnotherUser(command)) << command;
        struct stat status;
        ASSERT_EQ(stat(planted.c_str(), &status), 0);
        ASSERT_EQ(status.st_uid, 65534u);
        ASSERT_EQ(status.st_mode & 0777, 0755u);
        for (auto& [name, value] : env_) {
            if (name == "PATH") value = std::string(c.entry) + ":" + value;
        }
    }

    fs::path Mark() const { return folder_ / "mark"; }
};

TEST_P(WindowPath, TheEmulatorNeverRunsAProgramFromTheStartDirectory) {
    if (!StartInWindow()) return;
    // The machine's own emulator, wherever its choice leads.
    const std::string program = WindowProgram();
    EXPECT_TRUE(program.starts_with("/usr/")) << "the window's program is " << program;
    display_->Type("dest");
    display_->Key("Return");
    EXPECT_EQ(KeysUntilTheEnd(), 0);
    EXPECT_FALSE(fs::exists(Mark()))
        << "the other user's xterm ran as user " << sample_test::ReadFile(Mark());
    for (const std::string& name : sample_test::Sample().names) {
        EXPECT_TRUE(fs::exists(start_ / "dest" / name)) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Entries, WindowPath, testing::ValuesIn(kPathCases),
                         [](const testing::TestParamInfo<PathCase>& param) {
                             return std::string(param.param.name);
                         });

// ---- Stand-in emulators ----

// What a stand-in does once it has noted its start: end at once as an
// emulator that cannot open its window does, run its program (off any
// terminal, as these tests run), or first move the start directory away.
enum class Behaviour { kFail, kRun, kMoveStartAway };

struct StandInCase {
    const char* name;
    std::vector<std::string> args;
    Env display;
    Behaviour behaviour;
    int exitCode;
    Place at;                      // where the failure report says it failed
    int xtermStarts, urxvtStarts;  // how often each stand-in was started
};

const StandInCase kStandInCases[] = {
    // No window: today's failure for want of a terminal.
    {"no_window_option",
     {"--no-window"},
     {{"DISPLAY", ":97"}},
     Behaviour::kRun,
     152,
     kAtConsoleStart,
     0,
     0},
    {"no_display", {}, {}, Behaviour::kRun, 152, kAtConsoleStart, 0, 0},
    // Each emulator in turn, then today's failure.
    {"no_emulator_starts", {}, {{"DISPLAY", ":97"}}, Behaviour::kFail, 152, kAtConsoleStart, 1, 1},
    {"wayland_display",
     {},
     {{"WAYLAND_DISPLAY", "wayland-97"}},
     Behaviour::kFail,
     152,
     kAtConsoleStart,
     1,
     1},
    // The run inside the window has no terminal either: it opens no window
    // of its own, and its failure is the code that comes back. (A window is
    // opened only for the screen: every option but --no-window answers or
    // installs without one.)
    {"run_inside_opens_none",
     {},
     {{"DISPLAY", ":97"}},
     Behaviour::kRun,
     152,
     kAtConsoleStart,
     1,
     0},
    // A start directory that is gone cannot be gone back to.
    {"start_directory_gone",
     {},
     {{"DISPLAY", ":97"}},
     Behaviour::kMoveStartAway,
     3,
     kAtWindowStart,
     1,
     0},
};

void PrintTo(const StandInCase& c, std::ostream* out) {
    *out << c.name;
}

class StandIn : public testing::TestWithParam<StandInCase> {};

void WriteStandIn(const fs::path& bin, const std::string& name, Behaviour behaviour,
                  const fs::path& start) {
    const fs::path notes = bin.parent_path() / name;
    std::string script = "#!/bin/sh\n";
    script += "echo start >> '" + notes.string() + ".starts'\n";
    // Ends a chain of windows that each open one more.
    script += "[ $(/usr/bin/wc -l < '" + notes.string() + ".starts') -gt 3 ] && exit 1\n";
    script += "printf '%s\\n' \"$@\" > '" + notes.string() + ".args'\n";
    script += "/usr/bin/tr '\\0' '\\n' < /proc/$$/environ > '" + notes.string() + ".env'\n";
    // The report's folder, and what it holds before the run.
    script += "/usr/bin/stat -c '%a %u' \"$QEM_WINDOW_FOLDER\" > '" + notes.string() + ".report'\n";
    script += "/bin/ls -A \"$QEM_WINDOW_FOLDER\" >> '" + notes.string() + ".report'\n";
    if (behaviour == Behaviour::kFail) script += "exit 1\n";
    if (behaviour == Behaviour::kMoveStartAway) {
        script += "/bin/mv '" + start.string() + "' '" + start.string() + "-moved'\ncd /\n";
    }
    script += "while [ $# -gt 0 ] && [ \"$1\" != -e ]; do shift; done\nshift\n\"$@\"\n";
    // The report the run made.
    script += "/usr/bin/stat -c '%a %u' \"$QEM_WINDOW_FOLDER/exit-code\" >> '" + notes.string() +
              ".report'\n";
    sample_test::WriteFile(bin / name, script);
    fs::permissions(bin / name, fs::perms(0755));
}

int Starts(const fs::path& notes) {
    return fs::exists(notes) ? static_cast<int>(Lines(sample_test::ReadFile(notes)).size()) : 0;
}

TEST_P(StandIn, OpensAWindowOnlyWithoutATerminalAndWithADisplay) {
    const StandInCase& c = GetParam();
    sample_test::ScratchFolder folder;
    const fs::path start = folder.Make("start"), bin = folder.Make("bin"), tmp = folder.Make("tmp");
    folder.Make("output");
    WriteStandIn(bin, "xterm", c.behaviour, start);
    WriteStandIn(bin, "urxvt", c.behaviour, start);
    Env env = {{"PATH", bin.string()}, {"TMPDIR", tmp.string()}};
    env.insert(env.end(), c.display.begin(), c.display.end());
    DetachedRun run(start, c.args, env, folder / "output");
    EXPECT_EQ(run.Wait(kLimit), c.exitCode);
    EXPECT_EQ(Starts(folder / "xterm.starts"), c.xtermStarts);
    EXPECT_EQ(Starts(folder / "urxvt.starts"), c.urxvtStarts);
    EXPECT_TRUE(NoReportLeft(tmp)) << "the report was left behind";
    // One failure report: the window's run's, or, where none ran, today's.
    EXPECT_EQ(sample_test::ReadFile(folder / "output" / "stdout"),
              sample_test::FailureReport(c.exitCode, c.at));
    if (c.xtermStarts == 0 || c.behaviour == Behaviour::kFail) return;
    // The emulator's command: the window's size and title, then the
    // installer itself with its arguments as they were given.
    std::vector<std::string> args = Lines(sample_test::ReadFile(folder / "xterm.args"));
    std::vector<std::string> expected = {"-T", kTitle, "-geometry", "80x25", "-e"};
    ASSERT_GT(args.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(args.begin(), args.begin() + 5), expected);
    EXPECT_TRUE(args[5].starts_with("/proc/")) << args[5];
    EXPECT_EQ(std::vector<std::string>(args.begin() + 6, args.end()), c.args);
    // Its report: a file the run made new in a folder of the installer's own,
    // empty until then.
    const std::string owner = std::to_string(geteuid());
    EXPECT_EQ(Lines(sample_test::ReadFile(folder / "xterm.report")),
              (std::vector<std::string>{"700 " + owner, "600 " + owner}));
}

INSTANTIATE_TEST_SUITE_P(Starts, StandIn, testing::ValuesIn(kStandInCases),
                         [](const testing::TestParamInfo<StandInCase>& param) {
                             return std::string(param.param.name);
                         });

// The emulator's environment is the installer's, but for what describes
// the terminal it was started from, the window's own two variables, and a
// PATH of absolute directories alone: the emulator and the scripts it may
// be made of look programs up along it, and an empty or relative entry
// names a place below the start directory, which others may write to.
struct EmulatorPathCase {
    const char* name;
    const char* given;  // "BIN" stands for the stand-ins' folder
    const char* passedOn;
};
void PrintTo(const EmulatorPathCase& c, std::ostream* out) {
    *out << c.name;
}

// (No machine's emulator along these: the stand-in is the one started.)
const EmulatorPathCase kEmulatorPathCases[] = {
    {"absolute_only", "BIN:/opt/none", "BIN:/opt/none"},
    {"dot_empty_and_relative", ".:BIN::tools:/opt/none:", "BIN:/opt/none"},
    {"dot_slash_and_tilde", "./tools:BIN:~/bin:../bin", "BIN"},
    {"empty_first_and_last", ":BIN:", "BIN"},
};

class EmulatorPath : public testing::TestWithParam<EmulatorPathCase> {};

std::string WithBin(std::string text, const fs::path& bin) {
    for (size_t at; (at = text.find("BIN")) != std::string::npos;) text.replace(at, 3, bin);
    return text;
}

TEST_P(EmulatorPath, TheEmulatorGetsOnlyAbsoluteDirectories) {
    const EmulatorPathCase& c = GetParam();
    sample_test::ScratchFolder folder;
    const fs::path start = folder.Make("start"), bin = folder.Make("bin"), tmp = folder.Make("tmp");
    folder.Make("output");
    WriteStandIn(bin, "xterm", Behaviour::kRun, start);
    const Env env = {
        {"PATH", WithBin(c.given, bin)}, {"TMPDIR", tmp.string()},   {"DISPLAY", ":97"},
        {"TERM", "xterm-256color"},      {"COLORTERM", "truecolor"}, {"LC_ALL", "C.UTF-8"},
        {"RELEASE_NOTE", "a b;$(x) 'c'"}};
    DetachedRun run(start, {}, env, folder / "output");
    EXPECT_EQ(run.Wait(kLimit), 152);
    std::vector<std::string> passed, window;
    for (const std::string& entry : Lines(sample_test::ReadFile(folder / "xterm.env"))) {
        (entry.starts_with("QEM_WINDOW_") ? window : passed).push_back(entry);
    }
    std::sort(passed.begin(), passed.end());
    const std::vector<std::string> expected = {
        "DISPLAY=:97", "LC_ALL=C.UTF-8", "PATH=" + WithBin(c.passedOn, bin),
        "RELEASE_NOTE=a b;$(x) 'c'", "TMPDIR=" + tmp.string()};
    EXPECT_EQ(passed, expected);
    EXPECT_EQ(window.size(), 2u) << testing::PrintToString(window);
}

INSTANTIATE_TEST_SUITE_P(Paths, EmulatorPath, testing::ValuesIn(kEmulatorPathCases),
                         [](const testing::TestParamInfo<EmulatorPathCase>& param) {
                             return std::string(param.param.name);
                         });

// ---- What the run inside a window is told by its environment ----

// The run inside the window is told where to report by its environment,
// which whoever starts the installer can set: however it is set, the
// installer writes into no file that is there already and makes one only in
// a folder of its own that is made for a window's report.
enum class Scene {
    kOldReportVariable,  // the variable that once named the report file
    kOwnFolder,          // a window's folder as the installer makes it
    kOpenFolder,         // one that others can enter
    kOtherUsersFolder,
    kLinkToFolder,
    kReportThere,        // a report file in it already
    kReportIsALink,      // a link to another file in its place
    kNotAWindowsFolder,  // a private folder of this user's, for something else
};

struct ReportCase {
    const char* name;
    Scene scene;
    std::vector<std::string> left;  // what the folder holds after the run
};
void PrintTo(const ReportCase& c, std::ostream* out) {
    *out << c.name;
}

const ReportCase kReportCases[] = {
    {"old_report_variable", Scene::kOldReportVariable, {}},
    {"own_folder", Scene::kOwnFolder, {"exit-code"}},
    {"open_folder", Scene::kOpenFolder, {}},
    {"other_users_folder", Scene::kOtherUsersFolder, {}},
    {"link_to_folder", Scene::kLinkToFolder, {}},
    {"report_there", Scene::kReportThere, {"exit-code"}},
    {"report_is_a_link", Scene::kReportIsALink, {"exit-code"}},
    {"not_a_windows_folder", Scene::kNotAWindowsFolder, {}},
};

class ReportVariable : public testing::TestWithParam<ReportCase> {};

TEST_P(ReportVariable, WritesIntoNoFileThatIsThere) {
    const ReportCase& c = GetParam();
    sample_test::ScratchFolder folder;
    const fs::path start = folder.Make("start"), output = folder.Make("output");
    const fs::path victim = folder / "shadow";
    const std::string secret = "root:$y$j9T$secret:19000:0:99999:7:::\n";
    sample_test::WriteFile(victim, secret);
    fs::permissions(victim, fs::perms(0600));
    fs::path windowFolder = folder / "qem-window-AbC123";
    fs::create_directory(windowFolder);
    fs::permissions(windowFolder, fs::perms(0700));
    Env env = {{"PATH", "/usr/bin:/bin"}};
    std::string variable = "QEM_WINDOW_FOLDER", value = windowFolder.string();
    switch (c.scene) {
        case Scene::kOldReportVariable:
            variable = "QEM_WINDOW_REPORT";
            value = victim.string();
            break;
        case Scene::kOwnFolder:
            break;
        case Scene::kOpenFolder:
            fs::permissions(windowFolder, fs::perms(0755));
            break;
        case Scene::kOtherUsersFolder:
            ASSERT_EQ(chown(windowFolder.c_str(), 65534, 65534), 0);
            break;
        case Scene::kLinkToFolder:
            fs::create_directory_symlink(windowFolder, folder / "qem-window-link");
            value = (folder / "qem-window-link").string();
            break;
        case Scene::kReportThere:
            sample_test::WriteFile(windowFolder / "exit-code", secret);
            break;
        case Scene::kReportIsALink:
            fs::create_symlink(victim, windowFolder / "exit-code");
            break;
        case Scene::kNotAWindowsFolder:
            fs::rename(windowFolder, folder / "private");
            windowFolder = folder / "private";
            value = windowFolder.string();
            break;
    }
    env.emplace_back(variable, value);
    DetachedRun run(start, {}, env, output);
    // No terminal and no display: the console fails to start, as anywhere.
    EXPECT_EQ(run.Wait(kLimit), 152);
    EXPECT_EQ(sample_test::ReadFile(victim), secret) << "the installer wrote into another file";
    std::vector<std::string> left;
    for (const fs::directory_entry& entry : fs::directory_iterator(windowFolder)) {
        left.push_back(entry.path().filename());
    }
    EXPECT_EQ(left, c.left);
    if (c.scene == Scene::kReportIsALink) {
        EXPECT_TRUE(fs::is_symlink(windowFolder / "exit-code"));
    }
    if (c.scene == Scene::kReportThere) {
        EXPECT_EQ(sample_test::ReadFile(windowFolder / "exit-code"), secret);
    }
    if (c.scene == Scene::kOwnFolder) {
        // The report of a run that ended with the console's failure.
        EXPECT_EQ(sample_test::ReadFile(windowFolder / "exit-code"), "152\n");
        EXPECT_EQ(fs::status(windowFolder / "exit-code").permissions(), fs::perms(0600));
    }
}

INSTANTIATE_TEST_SUITE_P(Scenes, ReportVariable, testing::ValuesIn(kReportCases),
                         [](const testing::TestParamInfo<ReportCase>& param) {
                             return std::string(param.param.name);
                         });

}  // namespace
}  // namespace terminal_test
