// `qempack init`: a commented starter manifest for a folder, so that a
// release can be built from it at once and its settings changed later.
#pragma once

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

namespace qempack {

// What goes into a starter manifest.
struct StarterFacts {
    std::string manifest;  // the manifest's file name, for the build line
    std::string source;    // the folder, as the manifest names it (UTF-8)
    std::string releaser;  // UTF-8, at most 10 characters
    std::tm now;
    std::optional<std::string> viewer;  // "\NAME" of a program at the folder's top
};

std::string StarterManifest(const StarterFacts& facts);

// Writes the starter manifest for `dir` at `out`, which must not exist yet.
// Throws Failure.
void WriteStarterManifest(const std::filesystem::path& dir, const std::filesystem::path& out);

}  // namespace qempack
