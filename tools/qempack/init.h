// `qempack init`: a commented starter manifest for a folder, so that a
// release can be built from it at once and its settings changed later.
#pragma once

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/qempack/release_target.h"

namespace qempack {

// What goes into a starter manifest.
struct StarterFacts {
    std::string manifest;  // the manifest's file name, for the build line
    std::string source;    // the folder, as the manifest names it (UTF-8)
    std::string releaser;  // UTF-8, at most 10 characters
    std::string title;     // UTF-8, the release's name on qempack's own screen
    std::tm now;
    // "\NAME" of each program at the folder's top the installer could run
    // at the end. None is chosen: running one is the release-maker's call.
    std::vector<std::string> viewerCandidates;
    // How many names of files and folders in it DOS cannot hold, which a
    // dos release refuses unless its tree shortens them.
    size_t unDosNames = 0;
    Target target = Target::kHost;
    // What the build refuses that no setting keeps, left out by `exclude`:
    // each path below the folder (UTF-8, '/') and why.
    struct LeftOut {
        std::string path;
        std::string why;
    };
    std::vector<LeftOut> leftOut;
    // What the build still refuses once those are left out: problems of
    // the release as a whole, which no exclude ends.
    std::vector<std::string> unresolved;
};

std::string StarterManifest(const StarterFacts& facts);

// What `init` tells the user it wrote and what to look at before building.
std::string StarterSummary(const std::string& shownManifest, const std::string& shownTree,
                           const StarterFacts& facts);

// The exclude pattern that leaves out exactly `path` (UTF-8, '/', below the
// tree's folder): anchored at the top, its pattern characters escaped.
std::string ExcludePatternOf(std::string_view path);

// Writes the starter manifest of a `target` release of `dir` at `out`,
// which must not exist yet, and returns the summary to show. The manifest
// is checked as `build` checks it: what no setting can keep is left out
// and named in it, so that it builds as it stands. Throws Failure, also
// once the manifest is written, when the release is refused as a whole.
std::string WriteStarterManifest(const std::filesystem::path& dir, const std::filesystem::path& out,
                                 Target target = Target::kHost);

}  // namespace qempack
