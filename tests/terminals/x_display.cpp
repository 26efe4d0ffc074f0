/*
 * Starts child programs and drives an Xvfb server by running xdotool and xwd against it. Spawn
 * does the fork and exec for all of them: Process wraps it for a child that stays, RunCommand for
 * one that is read to its end and waited for. The XDisplay constructor blocks until the server has
 * reported its number, and the name made from that number reaches the tools through Env(). Key and
 * Type name no window, so the keys go wherever the keyboard focus is, and Focus has to come first.
 */
#include "tests/terminals/x_display.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

extern char** environ;

namespace terminal_test {

namespace {

std::vector<std::string> MergedEnvironment(
    const std::vector<std::pair<std::string, std::string>>& env) {
    std::vector<std::string> merged;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        bool replaced = false;
        for (const auto& [name, value] : env) {
            // The "=" is part of the comparison, so replacing PATH leaves a variable such as
            // PATH_EXTRA alone.
            if (entry.compare(0, name.size() + 1, name + "=") == 0) replaced = true;
        }
        if (!replaced) merged.push_back(entry);
    }
    for (const auto& [name, value] : env) {
        // An empty value takes the variable away.
        if (!value.empty()) merged.push_back(name + "=" + value);
    }
    return merged;
}

// The pointers lead into the strings' own buffers, so the vector must stay alive and unchanged
// until execve. The closing null is how execve finds the end of the list.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

// The program's path as the shell would find it along $PATH.
std::string ProgramPath(const std::string& name) {
    // A name with a slash is not checked here; if it cannot be run, the child ends with 127.
    if (name.find('/') != std::string::npos) return name;
    const char* path = getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t at = 0;
    // For "/usr/bin:/bin" (13 characters) `at` goes 0, 9, 14: the last directory has no colon
    // after it, so its end is the string's size, and the next step passes the loop's limit.
    while (at <= dirs.size()) {
        size_t end = dirs.find(':', at);
        if (end == std::string::npos) end = dirs.size();
        const std::string candidate = dirs.substr(at, end - at) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        at = end + 1;
    }
    return "";
}

// Descriptors below 0 mean /dev/null for output and errors, and nothing extra to keep for keepFd.
// Those passed in stay the caller's to close. A failed search or fork throws; a failed execve
// shows only as exit code 127.
pid_t Spawn(const std::vector<std::string>& argv,
            const std::vector<std::pair<std::string, std::string>>& env, int keepFd, int outFd,
            int errFd = -1) {
    const std::string program = ProgramPath(argv.at(0));
    if (program.empty()) throw std::runtime_error("cannot find " + argv[0]);
    std::vector<std::string> args = argv;
    std::vector<std::string> environment = MergedEnvironment(env);
    std::vector<char*> argp = Pointers(args), envp = Pointers(environment);
    // The close-on-exec flag is not copied by dup2, so the copies at 0, 1 and 2 outlive execve
    // while this descriptor goes.
    const int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        // Only async-signal-safe calls here: other threads may hold locks.
        // It dies with the thread that started it, so that a test program
        // killed at its time limit leaves no X server or terminal behind;
        // and has a group of its own, so that what it starts goes with it.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl took effect, its death signal would not come any more; a
        // changed parent id reveals that.
        if (getppid() != parent) _exit(127);
        setpgid(0, 0);
        dup2(devNull, 0);
        dup2(outFd >= 0 ? outFd : devNull, 1);
        dup2(errFd >= 0 ? errFd : devNull, 2);
        // The flag is cleared in the child alone, so the parent's descriptor does not leak into
        // other programs it starts.
        if (keepFd >= 0) fcntl(keepFd, F_SETFD, 0);
        execve(program.c_str(), argp.data(), envp.data());
        _exit(127);
    }
    close(devNull);
    if (pid < 0) throw std::runtime_error("cannot start " + argv[0]);
    return pid;
}

}  // namespace

Process::Process(const std::vector<std::string>& argv,
                 const std::vector<std::pair<std::string, std::string>>& env, int keepFd,
                 const std::filesystem::path& log) {
    // Output and errors share one descriptor and so one file offset, which keeps them from
    // overwriting each other. A log that cannot be opened leaves -1, and the output goes to
    // /dev/null.
    const int logFd =
        log.empty() ? -1 : open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    try {
        pid_ = Spawn(argv, env, keepFd, logFd, logFd);
    } catch (const std::runtime_error&) {
        if (logFd >= 0) close(logFd);
        throw;
    }
    if (logFd >= 0) close(logFd);
}

Process::~Process() {
    Kill();
}

Process& Process::operator=(Process&& other) noexcept {
    // Without this test a self-move would kill the very child it should keep.
    if (this != &other) {
        Kill();
        pid_ = std::exchange(other.pid_, -1);
    }
    return *this;
}

bool Process::Running() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
        // The child has been reaped and its number may be given to another process, so a later
        // Kill must not signal it.
        pid_ = -1;
        return false;
    }
    return true;
}

void Process::Kill() {
    if (pid_ <= 0) return;
    // The child makes its group itself after the fork, so for a moment there may be no such group;
    // the second kill reaches the child even then.
    kill(-pid_, SIGKILL);
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

// A command that cannot be started gives the same result as one that fails without output, rather
// than an exception. Its errors go to /dev/null.
CommandResult RunCommand(const std::vector<std::string>& argv,
                         const std::vector<std::pair<std::string, std::string>>& env) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return {false, ""};
    pid_t pid = -1;
    try {
        pid = Spawn(argv, env, -1, fds[1]);
    } catch (const std::runtime_error&) {
        close(fds[0]);
        close(fds[1]);
        return {false, ""};
    }
    // While this copy of the write end is open, the read loop would not see the end of the output.
    // Reading comes before waitpid because a child blocked on a full pipe would not end.
    close(fds[1]);
    std::string output;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) output.append(buffer, n);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A command ended by a signal counts as failed, though what it wrote until then is still
    // returned.
    return {WIFEXITED(status) && WEXITSTATUS(status) == 0, output};
}

XDisplay::XDisplay(int width, int height) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    // The server picks a free display number and writes it to the pipe once
    // it takes connections.
    try {
        // The descriptor's number is passed as text, so keepFd must keep that same one open across
        // execve. With -noreset the server does not reset when its last client leaves, as happens
        // between short xdotool calls.
        server_ = Process({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                           std::to_string(width) + "x" + std::to_string(height) + "x24",
                           "-nolisten", "tcp", "-noreset"},
                          {}, fds[1]);
    } catch (const std::runtime_error&) {
        close(fds[0]);
        close(fds[1]);
        throw std::runtime_error("cannot start Xvfb");
    }
    // With this copy closed, a server that dies early gives an end of file at once instead of a
    // wait of 30 seconds.
    close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    char c;
    while (poll(&p, 1, 30000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    // Throwing here still destroys server_, which is already built, and so kills a server that was
    // too slow.
    if (number.empty()) throw std::runtime_error("Xvfb did not come up");
    name_ = ":" + number;
}

// The title goes into a regular expression, so a dot in it matches any character. The search runs
// at least once, even with a timeout of zero.
std::string XDisplay::FindWindow(const std::string& title, Millis timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    do {
        // Only a mapped window can be taken a picture of.
        CommandResult found =
            RunCommand({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"}, Env());
        // xdotool prints one window id a line; the first is taken.
        if (found.ok && !found.output.empty())
            return found.output.substr(0, found.output.find('\n'));
        std::this_thread::sleep_for(Millis{100});
    } while (std::chrono::steady_clock::now() < end);
    return "";
}

bool XDisplay::Focus(const std::string& window) {
    return RunCommand({"xdotool", "windowfocus", window}, Env()).ok;
}

Image XDisplay::Capture(const std::string& window, const std::filesystem::path& scratch) {
    // Display ":97" writes capture97.xwd, so displays can share a scratch folder, while a second
    // capture from the same display replaces the first.
    const std::filesystem::path dump = scratch / ("capture" + name_.substr(1) + ".xwd");
    if (!RunCommand({"xwd", "-silent", "-nobdrs", "-id", window, "-out", dump.string()}, Env())
             .ok) {
        throw XwdError("xwd could not take the window " + window);
    }
    return LoadXwd(dump);
}

bool XDisplay::Key(const std::string& keyName) {
    // Modifiers that are held down are released for the key press, so they cannot turn it into
    // another key.
    return RunCommand({"xdotool", "key", "--clearmodifiers", keyName}, Env()).ok;
}

bool XDisplay::Type(const std::string& text) {
    return RunCommand({"xdotool", "type", "--delay", "40", text}, Env()).ok;
}

}  // namespace terminal_test
