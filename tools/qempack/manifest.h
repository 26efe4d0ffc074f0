// The release manifest: a TOML file naming the target, the release's
// settings, its splash screen (or title) and its entries in payload order. Reading it
// checks its form (keys, types, texts the target can show); the entries'
// names and sources are checked when a release is planned from it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tools/qempack/compression.h"
#include "tools/qempack/failure.h"
#include "tools/qempack/release_target.h"
#include "tools/qempack/source_file.h"

namespace qempack {

// A tree stands for the directory, file and link entries of a folder;
// planning expands it, so the installer only ever sees the other kinds. A
// link comes only from a tree.
enum class EntryKind { kFile, kDirectory, kWordForm, kTree, kLink };

// What a tree does with a symbolic link in it: packs it as a link when it
// stays inside the tree (and the target can hold links), packs what it
// points to, or refuses it.
enum class LinkMode { kKeep, kFollow, kRefuse };

// What a tree does for a dos release with names DOS cannot hold: refuse
// them, or give each an 8.3 name of its own (dos_short_names.h). A host
// release keeps every name as it is either way.
enum class DosNames { kRefuse, kShorten };

struct ManifestEntry {
    EntryKind kind;
    std::string name;              // CP437; for a tree, empty when it has none
    std::filesystem::path source;  // absolute; empty for a directory
    int line;                      // where the entry's table starts
    int nameLine;
    int sourceLine;
    std::vector<std::string> exclude;  // a tree's shell patterns (UTF-8)
    // For an entry a tree stands for: the tree's line, and the host path it
    // was made from, which messages name.
    int treeLine = 0;
    std::filesystem::path origin;
    DosNames dosNames = DosNames::kRefuse;  // a tree's
    LinkMode links = LinkMode::kKeep;       // a tree's
    int linksLine = 0;
    // A link's text as the installer makes it (CP437, '/' between parts).
    std::string linkTarget;
    // For a file a tree stands for: what the walk found, and where.
    std::optional<SourceStamp> walked;
    std::optional<TreePlace> place;
    // The source as the manifest writes it (UTF-8), which messages show.
    std::string written = {};
    // A host release's name from a tree: `name` is then the name as the
    // tree's file system has it (UTF-8 bytes, '\\' between a directory's
    // parts), which the installer creates as it stands, and `linkTarget`
    // the link's text in the same bytes.
    bool exactName = false;
};

struct Manifest {
    std::filesystem::path path;
    Target target;
    std::string releaser;  // CP437, 1..10 characters
    std::string date;      // CP437, up to 15
    std::string time;      // CP437, up to 15
    std::string viewer;    // CP437, up to 79, e.g. "\QEM-INFO.EXE"; empty: none
    int viewerLine;
    std::filesystem::path splash;  // absolute; empty: qempack's own picture
    int splashLine;
    std::string title;  // CP437, shown only by qempack's own picture
    std::optional<uint32_t> imageSize;
    int imageSizeLine;
    // How the payload is packed; without the setting it is stored.
    Compression compression = Compression::kNone;
    int compressionLine = 0;
    int level = 0;  // the method's own scale; its standard level when not set
    std::vector<ManifestEntry> entries;

    // "FILE:LINE" for messages.
    std::string Where(int line) const;
};

// Throws Failure listing every problem found, each with the file and line.
Manifest ReadManifest(const std::filesystem::path& path);
// The same for a manifest's text; `path` names it in messages and is where
// relative paths start from.
Manifest ParseManifest(const std::string& text, const std::filesystem::path& path);

// Reading that goes on past the manifest's problems, adding them to
// `problems`, so that planning can add the entries' own to the same report:
// the manifest read, fit to plan from despite a problem in its settings (an
// unknown key, a releaser too long), or nothing when its target is unknown
// or an entry could not be read. A file that is not a manifest at all still
// throws Failure.
std::optional<Manifest> ReadManifest(const std::filesystem::path& path, Problems& problems);
std::optional<Manifest> ParseManifest(const std::string& text, const std::filesystem::path& path,
                                      Problems& problems);

}  // namespace qempack
