#include "tools/qempack/release.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <set>

#include "tools/qempack/cp437_text.h"
#include "tools/qempack/entry_names.h"
#include "tools/qempack/failure.h"
#include "tools/qempack/second_names.h"
#include "tools/qempack/tree_entries.h"
#include "tools/splash/splash.h"

namespace qempack {
namespace {

namespace fs = std::filesystem;

// Names claimed in each directory of the installed tree, so that two entries
// that the installer would write to the same place are caught.
class NameClaims {
  public:
    struct Claim {
        std::string spelling;
        bool directory;
        int line;
        fs::path origin;  // for a tree's entry, its file or folder
    };

    explicit NameClaims(Target target) : target_(target) {}

    // The problem with claiming `name` in `directory` ("" for the destination);
    // `other` is set to the earlier claim's origin when both come from trees.
    std::string Take(const std::string& directory, const std::string& name, bool isDirectory,
                     int line, const fs::path& origin, fs::path& other) {
        auto [at, fresh] = claims_[FoldedName(directory, target_)].try_emplace(
            FoldedName(name, target_), Claim{name, isDirectory, line, origin});
        if (fresh) return {};
        const Claim& earlier = at->second;
        // A directory entry may come again to add files to the same directory.
        if (earlier.directory && isDirectory && earlier.spelling == name) return {};
        const std::string where = directory.empty() ? "the destination" : Quoted(directory);
        if (earlier.spelling == name) {
            return fmt::format("{} is already used in {} by the entry on line {}", Quoted(name),
                               where, earlier.line);
        }
        if (!origin.empty() && !earlier.origin.empty()) {
            // Two names on disk: the way out is the tree's, not the manifest's.
            other = earlier.origin;
            return fmt::format(
                "differs only in case from {} beside it, and the installer takes the two for "
                "one name",
                ShownPath(earlier.origin.filename().string()));
        }
        return fmt::format("{} and {} (line {}) are one name in {}: the installer ignores case",
                           Quoted(name), Quoted(earlier.spelling), earlier.line, where);
    }

  private:
    Target target_;
    std::map<std::string, std::map<std::string, Claim>> claims_;
};

class Planner {
  public:
    Planner(Manifest manifest, const fs::path& output, Problems earlier)
        : manifest_(std::move(manifest)), problems_(std::move(earlier)), claims_(manifest_.target) {
        struct stat st;
        if (!output.empty() && stat(output.c_str(), &st) == 0) output_ = StampOfStat(st);
    }

    Release Plan() {
        Check().ThrowIfAny();
        return Release{std::move(manifest_), std::move(entries_), payloadLength_, screen_,
                       secondNames_.Notes()};
    }

    Problems Check() {
        CheckViewer();
        PlanEntries();
        TellUnDosNames();
        LoadScreen();
        return std::move(problems_);
    }

  private:
    std::string Folded(const std::string& name) const { return FoldedName(name, manifest_.target); }

    void Problem(int line, std::string_view message) {
        problems_.Add(fmt::format("{}: {}", manifest_.Where(line), message));
    }

    void CheckViewer() {
        const std::string problem = ViewerProblem(manifest_.viewer, manifest_.target);
        if (!problem.empty()) {
            Problem(manifest_.viewerLine,
                    fmt::format("viewer name {}: {}", Quoted(manifest_.viewer), problem));
        }
    }

    // "FILE:LINE: " and, for an entry a tree stands for, the path it comes
    // from, so that each of a tree's problems names its own file.
    // A tree's entry is told with the path it comes from, which leaving out
    // of the tree ends the problem, unless it is the tree's own folder.
    void EntryProblem(const ManifestEntry& entry, int line, std::string_view message,
                      std::string_view remedy = {}, const fs::path& other = {}) {
        const std::string said =
            remedy.empty() ? std::string(message) : fmt::format("{}: {}", message, remedy);
        if (entry.origin.empty()) {
            Problem(line, said);
            return;
        }
        const ManifestEntry* tree = TreeOf(entry);
        std::string told = fmt::format(
            "{}: {}: {}", manifest_.Where(line),
            tree ? ShownTreePath(*tree, entry.origin) : ShownPath(entry.origin.string()), said);
        if (tree == nullptr || tree->source == entry.origin) {
            problems_.Add(std::move(told));
        } else {
            problems_.Add(std::move(told),
                          PathProblem{entry.treeLine, entry.origin, std::string(message), other});
        }
    }

    // The tree entry that `entry` comes from.
    const ManifestEntry* TreeOf(const ManifestEntry& entry) const {
        for (const ManifestEntry& tree : manifest_.entries) {
            if (tree.kind == EntryKind::kTree && tree.line == entry.treeLine) return &tree;
        }
        return nullptr;
    }

    bool CheckName(const ManifestEntry& entry) {
        const bool directory = entry.kind == EntryKind::kDirectory;
        std::string problem = directory ? DirectoryNameProblem(entry.name, manifest_.target)
                                        : NameProblem(entry.name, manifest_.target);
        if (!problem.empty()) {
            if (const ManifestEntry* tree = ShortenableIn(entry)) {
                std::string path = entry.origin.lexically_relative(tree->source).generic_string();
                if (directory) path += '/';
                unDosNames_[tree->sourceLine].push_back(std::move(path));
                return false;
            }
        }
        if (problem.empty()) {
            const bool decoded = !entry.name.empty() && entry.name.back() == '_';
            if ((entry.kind == EntryKind::kFile || entry.kind == EntryKind::kLink) && decoded) {
                problem = entry.origin.empty()
                              ? "ends in '_', which marks a file stored in word form: give it "
                                "kind = \"word-form\" or another name"
                              : "ends in '_', which marks a file stored in word form: exclude it "
                                "from the tree and give it an entry of its own";
            } else if (entry.kind == EntryKind::kWordForm && !decoded) {
                problem = "must end in '_' to be decoded from word form";
            } else if (entry.kind == EntryKind::kWordForm) {
                problem = WordFormProblem(entry.name, manifest_.target);
            }
        }
        if (problem.empty()) return true;
        // A tree's path already ends in the name, however long it is.
        const bool named =
            !entry.origin.empty() && NameFromUtf8(entry.origin.filename().string()) ==
                                         std::optional<std::string>(entry.name);
        EntryProblem(entry, entry.nameLine,
                     named ? fmt::format("the name {}", problem)
                           : fmt::format("entry name {} {}", Quoted(entry.name), problem));
        return false;
    }

    // The tree that `entry`, refused, comes from, when that tree could give
    // it a DOS name of its own: the name is refused for DOS alone, and it
    // is a name on disk rather than the tree's own, written by hand.
    const ManifestEntry* ShortenableIn(const ManifestEntry& entry) const {
        if (manifest_.target != Target::kDos || entry.origin.empty()) return nullptr;
        const bool directory = entry.kind == EntryKind::kDirectory;
        const std::string hostProblem = directory ? DirectoryNameProblem(entry.name, Target::kHost)
                                                  : NameProblem(entry.name, Target::kHost);
        if (!hostProblem.empty()) return nullptr;
        for (const ManifestEntry& tree : manifest_.entries) {
            if (tree.kind != EntryKind::kTree || tree.line != entry.treeLine) continue;
            return entry.origin == tree.source ? nullptr : &tree;
        }
        return nullptr;
    }

    // A real tree may hold thousands of names DOS cannot hold: each tree's
    // are told as one problem, with the first of them and the way out.
    void TellUnDosNames() {
        constexpr size_t kShown = 20;
        for (const auto& [line, paths] : unDosNames_) {
            const ManifestEntry* tree = nullptr;
            for (const ManifestEntry& entry : manifest_.entries) {
                if (entry.kind == EntryKind::kTree && entry.sourceLine == line) tree = &entry;
            }
            std::string message = fmt::format(
                "{}: the tree {} holds {} {} that DOS cannot hold (8.3: up to 8 characters, then "
                "'.' and up to 3; no space, none of \"*+,;<=>?[]|):",
                manifest_.Where(line), ShownTreePath(*tree, tree->source), paths.size(),
                paths.size() == 1 ? "name" : "names");
            for (size_t i = 0; i < paths.size() && i < kShown; ++i) {
                message += fmt::format("\n  {}", ShownPath(paths[i]));
            }
            if (paths.size() > kShown) {
                message += fmt::format("\n  and {} more", paths.size() - kShown);
            }
            message += fmt::format(
                "\n{}: dos_names = \"shorten\" in this tree entry gives each one an 8.3 name of "
                "its own; `qempack list {}` shows them",
                manifest_.Where(line), ShownPath(manifest_.path.string()));
            problems_.Add(std::move(message));
        }
    }

    bool BelowRefused(const std::string& name) const {
        const std::vector<std::string> parts = NameParts(name);
        std::string parent;
        for (size_t i = 0; i + 1 < parts.size(); ++i) {
            parent += (i == 0 ? "" : "\\") + parts[i];
            if (refused_.contains(Folded(parent))) return true;
        }
        return false;
    }

    // A directory entry is made from the destination: each directory on its
    // way must have been made by an earlier directory entry.
    bool CheckParents(const ManifestEntry& entry) {
        const std::vector<std::string> parts = NameParts(entry.name);
        std::string parent;
        for (size_t i = 0; i + 1 < parts.size(); ++i) {
            parent += (i == 0 ? "" : "\\") + parts[i];
            if (made_.contains(Folded(parent))) continue;
            EntryProblem(entry, entry.nameLine,
                         fmt::format("directory {} lies in {}, which no directory entry before it "
                                     "makes",
                                     Quoted(entry.name), Quoted(parent)));
            return false;
        }
        return true;
    }

    void ClaimName(const ManifestEntry& entry, const std::string& directory,
                   const std::string& name, bool isDirectory) {
        fs::path other;
        const std::string problem =
            claims_.Take(directory, name, isDirectory, entry.nameLine, entry.origin, other);
        if (problem.empty()) return;
        if (other.empty()) {
            EntryProblem(entry, entry.nameLine, problem);
        } else {
            EntryProblem(entry, entry.nameLine, problem, "rename one of them, or exclude one",
                         other);
        }
    }

    // Measures a source the way packing will read it: a tree's file as the
    // walk measured it, from the folder it held; any other by its path.
    std::optional<SourceStamp> MeasureSource(const ManifestEntry& entry) {
        if (entry.walked) return entry.walked;
        std::string problem;
        const int fd = OpenNamedSource(entry.source, problem);
        if (fd < 0) {
            Problem(entry.sourceLine, problem);
            return std::nullopt;
        }
        struct stat st;
        const bool measured = fstat(fd, &st) == 0;
        const int error = errno;
        close(fd);
        if (!measured) {
            Problem(entry.sourceLine, fmt::format("cannot read source {}: {}",
                                                  entry.source.string(), std::strerror(error)));
            return std::nullopt;
        }
        if (!S_ISREG(st.st_mode)) {
            Problem(entry.sourceLine,
                    fmt::format("source {} is not a regular file", entry.source.string()));
            return std::nullopt;
        }
        return StampOfStat(st);
    }

    // The entries the installer works through: trees expanded in place.
    // A tree's top-level files belong to the destination's own level, which
    // the installer cannot go back to once it has entered a directory; and
    // files written after a tree would land in whichever of its directories
    // came last, so a directory entry must say where they go.
    std::vector<ManifestEntry> ExpandedEntries() {
        std::vector<ManifestEntry> expanded;
        int directoryLine = 0;  // the first directory entry so far
        int openTreeLine = 0;   // a tree that left a directory of its own current
        for (const ManifestEntry& entry : manifest_.entries) {
            if (entry.kind != EntryKind::kTree) {
                if (entry.kind == EntryKind::kDirectory) {
                    if (directoryLine == 0) directoryLine = entry.line;
                    openTreeLine = 0;
                } else if (openTreeLine != 0) {
                    Problem(entry.line,
                            fmt::format("this file would be written in the last directory of "
                                        "the tree on line {}: put it before the tree, or a "
                                        "directory entry before it",
                                        openTreeLine));
                }
                expanded.push_back(entry);
                continue;
            }
            const size_t first = expanded.size();
            ExpandTree(manifest_, entry, expanded, problems_);
            if (expanded.size() == first) {
                std::error_code error;
                if (!std::filesystem::is_directory(entry.source, error)) continue;  // reported
                Problem(entry.line,
                        fmt::format("the tree {} leaves nothing to install{}",
                                    ShownTreePath(entry, entry.source),
                                    entry.exclude.empty() ? "" : " once exclude is applied"));
                continue;
            }
            const bool topFiles = expanded[first].kind != EntryKind::kDirectory;
            if (topFiles && directoryLine != 0) {
                Problem(entry.line,
                        fmt::format("the files at the top of the tree {} belong at the "
                                    "destination's own level, where the installer cannot "
                                    "return once the entry on line {} has made a directory: put "
                                    "the tree first, or give it a name",
                                    ShownTreePath(entry, entry.source), directoryLine));
            }
            for (size_t i = first; i < expanded.size(); ++i) {
                if (expanded[i].kind == EntryKind::kDirectory) {
                    if (directoryLine == 0) directoryLine = entry.line;
                    openTreeLine = entry.line;
                }
            }
        }
        return expanded;
    }

    void PlanEntries() {
        const std::vector<ManifestEntry> entries = ExpandedEntries();
        if (entries.size() > UINT16_MAX) {
            problems_.Add(fmt::format("{}: {} entries, more than the {} a package table holds",
                                      manifest_.path.string(), entries.size(), UINT16_MAX));
            return;
        }
        std::string directory;  // where file entries land: "" is the destination
        uint64_t offset = 0;
        bool sizesFit = true;
        const uint64_t largest = LargestInstallerLength(manifest_.target);
        for (const ManifestEntry& entry : entries) {
            PlannedEntry planned{entry.kind, entry.name, {},         entry.source, {},          {},
                                 0,          0,          entry.line, entry.origin, entry.place, {}};
            // Below a directory already refused, every name would repeat its
            // problem.
            const bool below = entry.kind == EntryKind::kDirectory && BelowRefused(entry.name);
            const bool named = !below && CheckName(entry);
            if (entry.kind == EntryKind::kDirectory) {
                if (!named && !below) refused_.insert(Folded(entry.name));
                if (named && CheckParents(entry)) {
                    const std::vector<std::string> parts = NameParts(entry.name);
                    const size_t leaf = entry.name.size() - parts.back().size();
                    ClaimName(entry, leaf == 0 ? "" : entry.name.substr(0, leaf - 1), parts.back(),
                              true);
                    made_.insert(Folded(entry.name));
                }
                directory = entry.name;
                planned.installedPath = entry.name;
                if (entry.walked) planned.stamp = *entry.walked;
                // Not read by anything, but kept in step with the files'.
                planned.offset = static_cast<int64_t>(offset);
                entries_.push_back(std::move(planned));
                continue;
            }
            const std::string installedName =
                entry.kind == EntryKind::kWordForm ? DecodedName(entry.name) : entry.name;
            if (named) {
                ClaimName(entry, directory, installedName, false);
                // The stored form lies beside the decoded one until it is decoded.
                if (entry.kind == EntryKind::kWordForm) {
                    ClaimName(entry, directory, entry.name, false);
                }
            }
            planned.installedPath =
                directory.empty() ? installedName : directory + '\\' + installedName;
            if (entry.kind == EntryKind::kLink) {
                // The link's text is its payload, read when the tree was.
                planned.linkTarget = entry.linkTarget;
                if (entry.walked) planned.stamp = *entry.walked;
                planned.size = static_cast<int64_t>(entry.linkTarget.size());
                planned.offset = static_cast<int64_t>(offset);
                offset += entry.linkTarget.size();
                entries_.push_back(std::move(planned));
                continue;
            }
            std::optional<SourceStamp> stamp = MeasureSource(entry);
            if (stamp && output_ && !entry.origin.empty() && stamp->device == output_->device &&
                stamp->inode == output_->inode) {
                EntryProblem(entry, entry.sourceLine,
                             "is the installer being built: exclude it from the tree, or build "
                             "the installer elsewhere");
                stamp.reset();
            }
            // A tree's file that is another name of one packed before it.
            if (stamp && entry.kind == EntryKind::kFile && entry.walked && entry.place &&
                !entry.place->follow) {
                planned.firstName = secondNames_.FirstOf(entries_.size(), *stamp);
            }
            if (stamp && planned.firstName) {
                planned.stamp = *stamp;
                planned.offset = static_cast<int64_t>(offset);
            } else if (stamp) {
                planned.stamp = *stamp;
                const uint64_t factor = entry.kind == EntryKind::kWordForm ? 2 : 1;
                const uint64_t size = stamp->size * factor;
                if (size > largest) {
                    Problem(entry.sourceLine,
                            fmt::format("source {} is {} bytes{}, more than the {} a {} release's "
                                        "file can have (DOS keeps files below 2 GiB): leave it "
                                        "out, or build the release for host or windows, which "
                                        "take files of any size",
                                        entry.source.string(), stamp->size,
                                        factor == 2 ? fmt::format(" ({} in word form)", size) : "",
                                        largest, TargetName(manifest_.target)));
                    sizesFit = false;
                } else {
                    planned.size = static_cast<int64_t>(size);
                    planned.offset = static_cast<int64_t>(offset);
                    offset += size;
                }
            }
            entries_.push_back(std::move(planned));
        }
        payloadLength_ = offset;
        if (sizesFit && offset > largest - manifest_.imageSize.value_or(0)) {
            problems_.Add(fmt::format(
                "{}: the payload is {} bytes, more than a {} installer holds behind its program "
                "image (at most {} in all, as DOS keeps files below 2 GiB): leave files out, "
                "split the release, or build it for host or windows",
                manifest_.path.string(), offset, TargetName(manifest_.target), largest));
        } else if (offset == 0 && problems_.Empty() && unDosNames_.empty() && !entries_.empty()) {
            problems_.Add(fmt::format(
                "{}: the payload is empty (only directories and empty files): the installer "
                "ends at once on an empty payload and would install nothing",
                manifest_.path.string()));
        }
    }

    void LoadScreen() {
        if (manifest_.splash.empty()) {
            screen_ = splash::StampLayout(splash::DefaultArt(manifest_.title, manifest_.releaser));
            return;
        }
        try {
            screen_ = splash::StampLayout(splash::LoadSplash(manifest_.splash));
        } catch (const splash::Error& e) {
            Problem(manifest_.splashLine,
                    fmt::format("splash screen {}: {}", manifest_.splash.string(), e.what()));
        }
    }

    Manifest manifest_;
    SecondNames secondNames_{manifest_.target};
    Problems problems_;
    NameClaims claims_;
    std::optional<SourceStamp> output_;  // the installer to be built, when it exists
    std::set<std::string> made_;         // directories made so far, folded
    std::set<std::string> refused_;      // directory names refused, folded
    // By a tree's source line: the paths in the tree, below its folder, of
    // names DOS cannot hold.
    std::map<int, std::vector<std::string>> unDosNames_;
    std::vector<PlannedEntry> entries_;
    uint64_t payloadLength_ = 0;
    Screen screen_{};
};

}  // namespace

Release PlanRelease(Manifest manifest, const std::filesystem::path& output, Problems earlier) {
    return Planner(std::move(manifest), output, std::move(earlier)).Plan();
}

Problems PlanProblems(Manifest manifest, Problems earlier) {
    return Planner(std::move(manifest), {}, std::move(earlier)).Check();
}

}  // namespace qempack
