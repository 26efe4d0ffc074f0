// `qempack build`: a release manifest in, a self-extracting installer out.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tools/qempack/release.h"
#include "tools/qempack/target_folder.h"

namespace qempack {

struct BuildOptions {
    std::filesystem::path manifest;
    std::filesystem::path out;
    std::optional<std::filesystem::path> libDir;
    bool progress = false;
    // Called just before the payload of entry `index` (0-based) is copied;
    // lets tests change a source at the worst moment.
    std::function<void(size_t index)> beforeCopy;
    // zstd's workers; 0: one per processor. The installer is the same
    // whatever the count.
    unsigned threads = 0;
};

struct BuildResult {
    uint64_t imageLength;            // the payload offset
    uint64_t payloadLength;          // as installed
    uint64_t packedLength;           // as the installer holds it
    std::vector<std::string> notes;  // what the release keeps otherwise than the tree
};

// Throws Failure when `release` holds more entries than the target's
// installer has room for, naming the count and the most.
void CheckEntryRoom(const Release& release, const TargetFolder& target);

// Validates the whole release, links the image, appends the payload and
// renames the result into place. Throws Failure, leaving `out` untouched.
BuildResult Build(const BuildOptions& options);

}  // namespace qempack
