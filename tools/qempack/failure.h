// The one kind of failure qempack reports: a message for the user that
// names the file (and line) at fault. Commands end with exit code 1 on it.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace qempack {

class Failure : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A problem that one file or folder of a tree causes by itself, so that
// leaving it out of the tree ends it: `init` leaves out each such path.
struct PathProblem {
    int treeLine;                // the tree entry's line in the manifest
    std::filesystem::path path;  // in the tree, as the walk reached it
    std::string why;             // what is wrong with it, without the way out
    // For a name the installer takes for another's: that other path, which
    // leaving out instead would end the problem too.
    std::filesystem::path other = {};
};

// Collects every problem of one validation pass, so that a release author
// sees them all at once instead of one per run.
class Problems {
  public:
    void Add(std::string message) { messages_.push_back(std::move(message)); }
    void Add(std::string message, PathProblem about) {
        Add(std::move(message));
        paths_.push_back(std::move(about));
    }
    bool Empty() const { return messages_.empty(); }
    size_t Count() const { return messages_.size(); }
    const std::vector<std::string>& Messages() const { return messages_; }
    const std::vector<PathProblem>& PathProblems() const { return paths_; }
    // Throws one Failure holding every message, one per line.
    void ThrowIfAny() const;

  private:
    std::vector<std::string> messages_;
    std::vector<PathProblem> paths_;
};

}  // namespace qempack
