// Runs one of a target's build tools directly (never through a shell), so
// that no word of a path or setting is ever interpreted as shell syntax.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace qempack {

// Runs `words` (the program, found in PATH unless it has a '/', then its
// arguments) in `workDir`, with its output kept in a file there. Throws
// Failure with the command and what it wrote when it cannot be started or
// does not end with exit code 0.
void RunCommand(const std::vector<std::string>& words, const std::filesystem::path& workDir);

}  // namespace qempack
