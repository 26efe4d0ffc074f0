// Runs one of a target's build tools directly (never through a shell), so
// that no word of a path or setting is ever interpreted as shell syntax.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace qempack {

// How a command that was started ended.
struct CommandEnd {
    bool ok = false;     // exit code 0
    std::string how;     // e.g. "ended with exit code 1"
    std::string output;  // what it wrote, without the line ends at its end
};

// Runs `words` (the program, found in PATH unless it has a '/', then its
// arguments) in `workDir`, with its output kept in a file there. Throws
// Failure when it cannot be started.
CommandEnd RunCommandToEnd(const std::vector<std::string>& words,
                           const std::filesystem::path& workDir);

// The same, and throws Failure with the command and what it wrote when it
// does not end with exit code 0.
void RunCommand(const std::vector<std::string>& words, const std::filesystem::path& workDir);

}  // namespace qempack
