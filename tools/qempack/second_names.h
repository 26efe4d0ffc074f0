// Files of a tree that are other names of a file packed before them (hard
// links: the same device and inode). A host release stores such a file
// once and installs the others as second names of it (the "HARD" record,
// installer/hard_link_format.h); a dos or windows release stores each as a
// copy, and the build says so.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tools/qempack/package_block.h"
#include "tools/qempack/release_target.h"
#include "tools/qempack/source_file.h"

namespace qempack {

class SecondNames {
  public:
    explicit SecondNames(Target target) : target_(target) {}

    // The planned entry `index` is a file a tree walked, measured as
    // `stamp`: the index of the entry whose second name it is installed as,
    // or nothing when it is stored as a file of its own.
    std::optional<size_t> FirstOf(size_t index, const SourceStamp& stamp);

    // What the build tells of the copies it made instead, if any.
    std::vector<std::string> Notes() const;

  private:
    Target target_;
    std::map<std::pair<dev_t, ino_t>, size_t> firsts_;
    std::set<size_t> used_;  // the first names that have a second
    size_t copies_ = 0;
    size_t beyondTable_ = 0;
};

// The block's record for the planned entries' first names (`firstOf[i]`,
// an entry's first name, by index); nothing when no entry has one.
std::optional<BlockRecord> SecondNamesRecord(const std::vector<std::optional<size_t>>& firstOf);

// The record read back: for each entry the index of its first name, or
// nothing; a problem when the record does not hold together.
struct DecodedSecondNames {
    std::vector<std::optional<size_t>> firstOf;
    std::string problem;
};
DecodedSecondNames DecodeSecondNames(const PackageBlock& block);

}  // namespace qempack
