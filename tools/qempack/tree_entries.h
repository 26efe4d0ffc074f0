// A tree entry stands for a whole folder: it is expanded into the directory
// and file entries the installer works through, in a stable order, by name,
// with each directory's files before its subdirectories (the installer
// enters a directory and cannot go back up to its parent's files).
//
// A folder's files land in the directory its directory entry names: the
// tree's `name` for its top, "NAME\SUB" below it, or the destination itself
// for the top of a tree without a name. Exclude patterns are shell patterns
// matched against paths relative to the folder: one without a '/' matches
// an entry's own name at any depth, one with a '/' the whole path, and one
// that starts with '/' the whole path from the tree's top ("/build" is the
// top's build folder, not "src/build"). For a dos release a tree with
// dos_names = "shorten" gives the names DOS cannot hold 8.3 names of their
// own (dos_short_names.h); otherwise they are taken as they are on disk,
// and planning judges them. A symbolic link is kept as a link entry when it
// stays inside the tree and the target can hold links, packed as what it
// points to, or refused, as the tree's `links` says. Anything else an
// installer cannot hold (a device, a socket, a pipe), and a link that
// cannot be packed as asked, is a problem that names its path.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tools/qempack/failure.h"
#include "tools/qempack/manifest.h"

namespace qempack {

// Appends the entries `tree` stands for to `out`, each marked with the
// tree's line and the host path it comes from; adds a message to `problems`
// for every path that cannot be packed. Names are converted to CP437 but not
// judged: that is planning's work, as for entries written by hand.
void ExpandTree(const Manifest& manifest, const ManifestEntry& tree,
                std::vector<ManifestEntry>& out, Problems& problems);

// A path of `tree` as its manifest names it: the tree's source as written
// there, then the path below it; shown as messages show paths.
std::string ShownTreePath(const ManifestEntry& tree, const std::filesystem::path& path);

// Whether `pattern` excludes the entry at `relative` ('/'-separated).
bool Excluded(const std::vector<std::string>& patterns, const std::string& relative);

}  // namespace qempack
