#include "tests/windows/wine_machine.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <stdexcept>

namespace wintest {
namespace {

// Wine's prefix holds some 600 MB of its own libraries, which no run
// writes: a copy links them and copies the rest (the registry above all),
// unless the copy is to belong to another user, where links would hand
// the template's files over too.
const char* const kLinkedFolders[] = {"drive_c/windows/system32", "drive_c/windows/syswow64",
                                      "drive_c/windows/winsxs"};

[[noreturn]] void ChildFails(const char* what) {
    (void)!write(2, what, strlen(what));
    _exit(127);
}

using Variables = std::vector<std::pair<std::string, std::string>>;

// In a child: becomes `owner`, enters `cwd` (unless empty), sets `env` and
// runs `argv`, with no display to tempt Wine into windows of its own.
[[noreturn]] void ExecAs(const std::vector<std::string>& argv, uid_t owner, gid_t group,
                         const Variables& env, const fs::path& cwd) {
    if (owner != getuid()) {
        if (setgroups(0, nullptr) != 0 || setgid(group) != 0 || setuid(owner) != 0) {
            ChildFails("cannot become the machine's owner\n");
        }
    }
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) ChildFails("cannot enter the working folder\n");
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    std::vector<char*> args;
    for (const std::string& word : argv) args.push_back(const_cast<char*>(word.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    ChildFails("cannot run the program\n");
}

// Runs a command to its end as `owner`, quietly; false when it fails.
bool RunQuietly(const std::vector<std::string>& argv, uid_t owner, gid_t group,
                const Variables& env = {}) {
    pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        ExecAs(argv, owner, group, env, {});
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

std::string WineRun::Describe() const {
    std::ostringstream text;
    text << (exitCode < 0 ? std::string("killed at the time limit")
                          : "exit code " + std::to_string(exitCode))
         << "\n--- standard output:\n"
         << out << "\n--- standard error:\n"
         << err;
    return text.str();
}

WineMachine::WineMachine() : WineMachine(getuid(), getgid()) {}

WineMachine::WineMachine(uid_t owner, gid_t group) : owner_(owner), group_(group) {
    const fs::path templatePrefix = QEM_WINE_TEMPLATE;
    if (!fs::exists(templatePrefix / "system.reg")) {
        throw std::runtime_error("no Wine prefix template at " + templatePrefix.string());
    }
    std::string pattern = (fs::temp_directory_path() / "qem-wine-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a scratch folder");
    root_ = pattern;
    prefix_ = root_ / "prefix";
    home_ = root_ / "home";
    scratch_ = root_ / "work";
    fs::create_directories(home_);
    fs::create_directories(scratch_);
    const bool shared = owner == getuid();
    if (shared) {
        fs::create_directories(prefix_);
        for (const char* folder : kLinkedFolders) {
            fs::create_directories((prefix_ / folder).parent_path());
            if (fs::exists(templatePrefix / folder) &&
                !RunQuietly(
                    {"cp", "-al", (templatePrefix / folder).string(), (prefix_ / folder).string()},
                    owner_, group_)) {
                throw std::runtime_error("cannot link the prefix's libraries");
            }
        }
        // Everything else, copied over the linked folders' parents.
        if (!RunQuietly({"cp", "-a", "-n", "-T", templatePrefix.string(), prefix_.string()}, owner_,
                        group_)) {
            throw std::runtime_error("cannot copy the Wine prefix");
        }
    } else {
        if (!RunQuietly({"cp", "-a", "-T", templatePrefix.string(), prefix_.string()}, getuid(),
                        getgid()) ||
            !RunQuietly({"chown", "-R", std::to_string(owner) + ":" + std::to_string(group),
                         root_.string()},
                        getuid(), getgid())) {
            throw std::runtime_error("cannot copy the Wine prefix for another user");
        }
        fs::permissions(root_,
                        fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        // The prefix names the folder of its server's socket, which the
        // template's maker owns and Wine refuses to anyone else: without the
        // name, the first server makes a folder of this user's own.
        fs::remove(prefix_ / "wineserver");
    }
    // A server of the machine's own from the start, with no descriptor of
    // the tests': one that a run started would hold the run's output pipes
    // open for as long as it stays, and each run would wait for it.
    // The first program also starts Wine's own services, which stay with
    // the server: they too must not hold a run's pipes.
    if (!RunQuietly({"wineserver", "-p"}, owner_, group_, Environment()) ||
        !RunQuietly({"wine", "cmd.exe", "/c", "exit"}, owner_, group_, Environment())) {
        throw std::runtime_error("cannot start the Wine server");
    }
}

WineMachine::~WineMachine() {
    RunQuietly({"wineserver", "-k"}, owner_, group_, Environment());
    std::error_code ignored;
    fs::remove_all(root_, ignored);
}

std::string WineMachine::WindowsPath(const fs::path& host) {
    std::string path = "Z:" + fs::absolute(host).lexically_normal().string();
    for (char& c : path) {
        if (c == '/') c = '\\';
    }
    return path;
}

std::vector<std::pair<std::string, std::string>> WineMachine::Environment() const {
    // Wine takes the code page of the names it makes and of what it shows
    // from the locale: without one (a bare system's root) both are ASCII,
    // and a name or a glyph beyond it becomes "?". C.UTF-8 is always there,
    // and LC_ALL outweighs whatever the caller's own variables say.
    return {{"LANG", "C.UTF-8"},
            {"LC_ALL", "C.UTF-8"},
            {"WINEPREFIX", prefix_.string()},
            {"HOME", home_.string()},
            {"WINEDEBUG", "-all"},
            {"WINEDLLOVERRIDES", "winemenubuilder.exe=d;mscoree=;mshtml=;winedbg.exe=d"}};
}

WineRun WineMachine::Run(const std::vector<std::string>& argv, RunOptions options) {
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) {
        throw std::runtime_error("cannot make pipes");
    }
    const fs::path cwd = options.cwd.empty() ? scratch_ : options.cwd;
    const auto env = Environment();
    // Another user may not reach the build tree (a clone in root's home):
    // the program runs from a copy of that user's own.
    std::vector<std::string> words = argv;
    if (owner_ != getuid() && !words.empty() && fs::is_regular_file(words[0])) {
        const fs::path copy = root_ / "programs" / fs::path(words[0]).filename();
        fs::create_directories(copy.parent_path());
        fs::copy_file(words[0], copy, fs::copy_options::overwrite_existing);
        if (chown(copy.parent_path().c_str(), owner_, group_) != 0 ||
            chown(copy.c_str(), owner_, group_) != 0) {
            throw std::runtime_error("cannot give the program's copy to the machine's owner");
        }
        words[0] = copy.string();
    }
    words.insert(words.begin(), "wine");
    pid_t child = fork();
    if (child < 0) throw std::runtime_error("cannot fork");
    if (child == 0) {
        setpgid(0, 0);
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        ExecAs(words, owner_, group_, env, cwd);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    // Standard input is written whole first: the tests' inputs are small.
    if (!options.input.empty()) {
        (void)!write(in[1], options.input.data(), options.input.size());
    }
    close(in[1]);

    WineRun run;
    const auto deadline = std::chrono::steady_clock::now() + options.timeout;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open = 2;
    bool killed = false;
    while (open > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            kill(-child, SIGKILL);
            killed = true;
            break;
        }
        if (poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buffer[4096];
            ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
            if (got <= 0) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
                continue;
            }
            (i == 0 ? run.out : run.err).append(buffer, static_cast<size_t>(got));
        }
    }
    for (pollfd& fd : fds) {
        if (fd.fd >= 0) close(fd.fd);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!killed && WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
    return run;
}

fs::path WindowsProgram(const std::string& name) {
    return fs::path(QEM_WINDOWS_TEST_PROGRAMS) / name;
}

}  // namespace wintest
