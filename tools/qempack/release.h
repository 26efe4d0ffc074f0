// A release planned from its manifest: every entry's name checked for the
// target, every source found and measured, the payload laid out and the
// splash screen stamped. Nothing is built until a whole plan exists.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tools/qempack/manifest.h"
#include "tools/qempack/package_block.h"
#include "tools/qempack/source_file.h"

namespace qempack {

struct PlannedEntry {
    EntryKind kind;
    std::string name;           // as stored in the table (CP437)
    std::string installedPath;  // where it ends up below the destination, '\'-separated
    std::filesystem::path source;
    SourceStamp stamp;       // of the source, a tree's folder or link too; zero without one
    std::string linkTarget;  // a link's text, its payload bytes (CP437)
    int64_t offset;
    int64_t size;  // payload bytes: twice the source's for word form
    int line;
    std::filesystem::path origin;    // for an entry a tree stands for: its file or folder
    std::optional<TreePlace> place;  // for a file a tree stands for: where it is read
    // For a second name of a file before it (a hard link): that entry's
    // index. It takes no payload bytes of its own.
    std::optional<size_t> firstName;
};

struct Release {
    Manifest manifest;
    std::vector<PlannedEntry> entries;
    uint64_t payloadLength;
    Screen screen;
    // What the build tells beside its result (hard links stored as copies).
    std::vector<std::string> notes;
};

// Throws Failure naming every problem, each with the manifest line at fault.
// `output`, the installer to be built, must not be packed from a tree: an
// installer built in the folder it packs would carry its forerunner.
// `earlier`, the problems reading the manifest found, come first in it.
Release PlanRelease(Manifest manifest, const std::filesystem::path& output = {},
                    Problems earlier = {});

// The problems PlanRelease would refuse `manifest` for, `earlier` first,
// without throwing: each one a path of a tree alone causes says which.
Problems PlanProblems(Manifest manifest, Problems earlier = {});

// The largest payload, and installer, the 32-bit fields can describe: all
// a dos installer takes, which keeps its offsets in 32 bits.
inline constexpr uint64_t kLargestFileLength = INT32_MAX;
// The largest a target's installer takes: host and windows read 64-bit
// sizes from the block where its 32-bit fields fall short.
constexpr uint64_t LargestInstallerLength(Target target) {
    return target == Target::kDos ? kLargestFileLength : uint64_t{INT64_MAX};
}

}  // namespace qempack
