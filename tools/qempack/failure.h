// The one kind of failure qempack reports: a message for the user that
// names the file (and line) at fault. Commands end with exit code 1 on it.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace qempack {

class Failure : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Collects every problem of one validation pass, so that a release author
// sees them all at once instead of one per run.
class Problems {
  public:
    void Add(std::string message) { messages_.push_back(std::move(message)); }
    bool Empty() const { return messages_.empty(); }
    // Throws one Failure holding every message, one per line.
    void ThrowIfAny() const;

  private:
    std::vector<std::string> messages_;
};

}  // namespace qempack
