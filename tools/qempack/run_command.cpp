/*
 * Starts a program without a shell, waits for its end and turns that end into a value or a
 * Failure. Standard input is /dev/null, and both output streams go to one log in the work folder,
 * which is read back only when the command did not succeed. RunCommand builds on RunCommandToEnd
 * and shortens long output for its message. The child is known to the interrupt handler from its
 * start until the wait is over, so each way out after the start has to unguard it.
 */
#include "tools/qempack/run_command.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "tools/qempack/failure.h"
#include "tools/qempack/interrupt_cleanup.h"

extern char** environ;

namespace qempack {
namespace {

// Words are joined without quoting, so the result suits messages only: a word holding a space
// looks like two.
std::string CommandLine(const std::vector<std::string>& words) {
    std::string line;
    for (const std::string& word : words) {
        if (!line.empty()) line += ' ';
        line += word;
    }
    return line;
}

}  // namespace

CommandEnd RunCommandToEnd(const std::vector<std::string>& words,
                           const std::filesystem::path& workDir) {
    // Each command run in this folder truncates the same log, so two must not run there at once.
    const std::filesystem::path log = workDir / "command-output.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The tools write their intermediate files where they run.
    posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // The child opens this after the change of folder above, so workDir must be absolute; a
    // relative one would be looked up below itself.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Sharing one open file, and so one offset, keeps the two streams from overwriting each other.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    std::vector<char*> argv;
    // The pointers borrow from `words`, which therefore has to stay unchanged until the spawn; it
    // must also hold at least the program's name.
    for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    int started = 0;
    {
        // Started and known to the interrupt handler in one step; the tool
        // itself starts with the signal mask as it was.
        const HeldInterrupts held;
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setsigmask(&attributes, &held.before());
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
        started = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
        posix_spawnattr_destroy(&attributes);
        if (started == 0) GuardChild(pid);
    }
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0) {
        // posix_spawnp returns its error number, so the text comes from `started` and not from
        // errno.
        throw Failure(fmt::format("cannot run {}: {}", CommandLine(words), std::strerror(started)));
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            UnguardChild();
            throw Failure(fmt::format("lost {}", CommandLine(words)));
        }
    }
    // Once waited for, the pid may be given to another process, so the handler must not keep it.
    UnguardChild();
    CommandEnd end;
    end.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (end.ok) return end;
    std::ifstream in(log);
    std::stringstream output;
    output << in.rdbuf();
    end.output = output.str();
    while (!end.output.empty() && end.output.back() == '\n') end.output.pop_back();
    end.how = WIFEXITED(status) ? fmt::format("ended with exit code {}", WEXITSTATUS(status))
                                : fmt::format("was ended by signal {}", WTERMSIG(status));
    return end;
}

void RunCommand(const std::vector<std::string>& words, const std::filesystem::path& workDir) {
    const CommandEnd end = RunCommandToEnd(words, workDir);
    if (end.ok) return;
    std::string said = end.output;
    // The first lines tell what went wrong; a failed link can write hundreds.
    constexpr size_t kShownLines = 30;
    size_t shown = 0;
    size_t lines = 0;
    // Ends with `shown` just past the 30th line end, or with fewer than 30 lines counted, in which
    // case `shown` is not used.
    while (lines < kShownLines && (shown = said.find('\n', shown)) != std::string::npos) {
        ++lines;
        ++shown;
    }
    if (lines == kShownLines) {
        const auto rest = said.begin() + static_cast<std::ptrdiff_t>(shown);
        // The last line has no line end, as those were stripped, hence the 1: of 32 lines, one
        // line end follows the 30th, which gives 2 more.
        const auto more = std::count(rest, said.end(), '\n') + 1;
        said = fmt::format("{}... and {} more lines", said.substr(0, shown), more);
    }
    throw Failure(
        fmt::format("{} {}{}{}", CommandLine(words), end.how, said.empty() ? "" : ":\n", said));
}

}  // namespace qempack
