// Comparing an installed tree with the tree it was released from, entry by
// entry as lstat sees them: kind, bytes, permission bits, modification time
// to the second, and a link's target as it is written.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace realtrees {

struct Expectation {
    // The installer makes executables 0755 and other files 0644, less this.
    mode_t umask;
    // Paths (relative, as in the source) left out of the release.
    std::vector<std::string> left_out;
};

// Each difference in a line; empty when the trees agree. At most `most`
// lines, then how many more.
std::vector<std::string> TreeDifferences(const std::filesystem::path& source,
                                         const std::filesystem::path& installed,
                                         const Expectation& expectation, size_t most = 20);

}  // namespace realtrees
