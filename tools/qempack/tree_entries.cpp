/*
 * Walks a folder on disk and turns what it finds into manifest entries, or into problem messages
 * for what cannot be packed. ExpandTree runs a TreeWalk, whose Walk adds a folder's directory
 * entry and then has WalkChildren list, sort, filter and name the children. Files and kept links
 * are appended at once, while subfolders and followed folder links are queued and walked
 * afterwards. That order matters, because a file entry carries a bare name and belongs to the
 * directory entry that went in before it.
 */
#include "tools/qempack/tree_entries.h"

#include <fmt/format.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "tools/qempack/cp437_text.h"
#include "tools/qempack/dos_short_names.h"
#include "tools/qempack/entry_names.h"
#include "tools/qempack/link_text.h"

namespace qempack {
namespace {

namespace fs = std::filesystem;

// What an installer cannot hold, for the message that refuses it.
std::string_view UnpackableKind(fs::file_type type) {
    switch (type) {
        case fs::file_type::symlink:
            return "is a symbolic link, which an installer cannot hold: copy what it points to in "
                   "its place, or exclude it";
        case fs::file_type::block:
        case fs::file_type::character:
            return "is a device, which an installer cannot hold: exclude it";
        case fs::file_type::socket:
            return "is a socket, which an installer cannot hold: exclude it";
        case fs::file_type::fifo:
            return "is a named pipe, which an installer cannot hold: exclude it";
        default:
            return "is neither a file nor a folder, which an installer cannot hold: exclude it";
    }
}

// One walk over one tree. It holds references to the manifest, the tree entry and both outputs, so
// these must outlive it.
class TreeWalk {
  public:
    TreeWalk(const Manifest& manifest, const ManifestEntry& tree, std::vector<ManifestEntry>& out,
             Problems& problems)
        : manifest_(manifest), tree_(tree), out_(out), problems_(problems) {}

    void Run() {
        std::error_code error;
        const fs::file_status status = fs::status(tree_.source, error);
        if (error || !fs::is_directory(status)) {
            Problem(tree_.source,
                    error ? fmt::format("cannot read the tree's folder: {}", error.message())
                          : std::string("is not a folder, which a tree entry packs"));
            return;
        }
        // The empty relative path marks the top: the directory entry then reports name problems at
        // the tree's name line, and child paths start without a slash.
        Walk(tree_.source, "", tree_.name);
    }

    void KeepLink(const fs::path& host, const std::string& relative, std::string name,
                  const std::string& text) {
        // DOS has no links, and making one on Windows takes a privilege
        // that users do not have.
        if (manifest_.target != Target::kHost) {
            LinkProblem(host, text,
                        fmt::format("which a {} release cannot hold: set links = \"follow\" on "
                                    "the tree to pack what it points to, or exclude it",
                                    TargetName(manifest_.target)));
            return;
        }
        const KeptLink kept = KeptLinkText(tree_.source, host, relative, tree_.exclude);
        if (!kept.problem.empty()) {
            LinkProblem(host, text,
                        fmt::format("which {}: an installer keeps only a link that stays inside "
                                    "its tree; set links = \"follow\" on the tree to pack what "
                                    "it points to, or exclude it",
                                    kept.problem));
            return;
        }
        // Add sets `source` for files alone, so a kept link is described by the text put on the
        // entry just appended.
        Add(EntryKind::kLink, std::move(name), host);
        out_.back().linkTarget = kept.text;
    }

    // Packs what the link points to under the link's name: a file, or a
    // folder's tree, never a folder that holds the link, which would have
    // no end.
    void FollowLink(const fs::path& host, const std::string& relative, const std::string& name,
                    const std::string& tableName, const std::string& text,
                    std::vector<std::pair<std::string, std::string>>& folders) {
        std::error_code error;
        const fs::file_status status = fs::status(host, error);
        if (error) {
            LinkProblem(host, text,
                        "which leads nowhere, so there is nothing to follow: exclude it");
            return;
        }
        if (fs::is_regular_file(status)) {
            Add(EntryKind::kFile, name, host);
            // The entry keeps the link's own path as its host path but reads from the resolved
            // file; if resolving fails, it reads through the link.
            out_.back().source = fs::canonical(host, error);
            if (error) out_.back().source = host;
            return;
        }
        if (!fs::is_directory(status)) {
            Problem(host, UnpackableKind(status.type()));
            return;
        }
        struct stat st;
        // Comparing device and inode recognises a folder by whatever path it is reached. With
        // "a/b/up" pointing to "a", the walk has the top, "a" and "a/b" open when it meets "up",
        // so the link is refused. A link to a folder that is not open, such as a sibling, is
        // followed.
        if (stat(host.c_str(), &st) == 0) {
            for (const auto& [device, inode] : walking_) {
                if (device == st.st_dev && inode == st.st_ino) {
                    LinkProblem(host, text,
                                "a folder that holds the link itself, so following it would "
                                "never end: exclude it, or set links = \"keep\" on the tree");
                    return;
                }
            }
        }
        // Queued rather than walked here, so that the remaining files of this folder still come
        // first. The path goes through the link, so exclude patterns see the link's name, not its
        // target's.
        folders.emplace_back(relative, tableName.empty() ? name : tableName + '\\' + name);
    }

  private:
    // Only DOS needs other names: a host release keeps the names on disk.
    bool Shortens() const {
        return tree_.dosNames == DosNames::kShorten && manifest_.target == Target::kDos;
    }

    void Problem(const fs::path& path, std::string_view message) {
        problems_.Add(fmt::format("{}: {} {}", manifest_.Where(tree_.sourceLine),
                                  ShownPath(path.string()), message));
    }

    void LinkProblem(const fs::path& path, const std::string& text, std::string_view message) {
        Problem(path, fmt::format("is a symbolic link to {}, {}", ShownPath(text), message));
    }

    // A name's problems are told at the tree's source line, but for the
    // directory that the tree's own name makes.
    void Add(EntryKind kind, std::string name, const fs::path& host, bool top = false) {
        const int nameLine = top ? tree_.nameLine : tree_.sourceLine;
        // The values go by position, so a change to the order of ManifestEntry's fields must be
        // followed here. `source` stays empty unless the entry is a file.
        ManifestEntry entry{
            kind, std::move(name), {},   tree_.line,        nameLine,        tree_.sourceLine,
            {},   tree_.line,      host, DosNames::kRefuse, LinkMode::kKeep, 0,
            {}};
        if (kind == EntryKind::kFile) entry.source = host;
        out_.push_back(std::move(entry));
    }

    // `folder` goes where the directory entry `tableName` puts it ("" is the
    // destination itself); `relative` is its path below the tree's top.
    void Walk(const fs::path& folder, const std::string& relative, const std::string& tableName) {
        if (!tableName.empty()) {
            // The directory entry must precede everything inside it. A tree without a name adds
            // none for its top, and its subfolders then get table names without a prefix.
            Add(EntryKind::kDirectory, tableName, folder, relative.empty());
            // Every name below would be longer still; the one is enough.
            if (tableName.size() > kMaxNameLength) return;
        }
        // The folders on the way here, by what they are, so that a link
        // followed back into one of them is told.
        struct stat here;
        const bool known = stat(folder.c_str(), &here) == 0;
        if (known) walking_.emplace_back(here.st_dev, here.st_ino);
        WalkChildren(folder, relative, tableName);
        // Closing the folder limits the loop check to ancestors: two links to the same folder from
        // different places are both followed.
        if (known) walking_.pop_back();
    }

    void WalkChildren(const fs::path& folder, const std::string& relative,
                      const std::string& tableName) {
        struct Child {
            std::string name;  // UTF-8, as on disk
            fs::file_type type;
        };
        std::vector<Child> children;
        std::error_code error;
        // symlink_status() does not follow links, so a link is listed as a link. `error` is tested
        // before the iterator because a failed step also turns it into the end iterator.
        for (fs::directory_iterator it(folder, error), end; !error && it != end;
             it.increment(error)) {
            const fs::file_status status = it->symlink_status(error);
            if (error) break;
            children.push_back(Child{it->path().filename().string(), status.type()});
        }
        if (error) {
            // One failure drops the whole listing, so no child of a half-read folder is packed;
            // its directory entry, if it has one, is already in `out_`.
            Problem(folder, fmt::format("cannot be read: {}", error.message()));
            return;
        }
        // The system lists names in no fixed order. The sort compares bytes, so "Zoo" comes before
        // "apple".
        std::sort(children.begin(), children.end(),
                  [](const Child& a, const Child& b) { return a.name < b.name; });
        std::vector<Child> packed;
        for (const Child& child : children) {
            const std::string path = relative.empty() ? child.name : relative + "/" + child.name;
            // Excluding comes before the type and name checks, so an excluded socket or
            // unconvertible name makes no problem, and an excluded folder is never entered.
            if (!Excluded(tree_.exclude, path)) packed.push_back(child);
        }
        // A new name depends on its siblings', so a folder's are made at once.
        std::vector<std::string> dosNames;
        // `dosNames` runs parallel to `packed`: name i belongs to child i, even one refused later,
        // so `packed` must not change after this.
        if (Shortens()) {
            std::vector<DiskName> disk;
            for (const Child& child : packed) {
                std::error_code unknown;
                // is_directory() follows the link, so a link to a folder is named as a folder; one
                // whose target cannot be examined is named as a file.
                const bool directory = child.type == fs::file_type::directory ||
                                       (child.type == fs::file_type::symlink &&
                                        fs::is_directory(folder / child.name, unknown));
                disk.push_back(DiskName{child.name, directory});
            }
            dosNames = DosNamesOf(disk);
        }
        // Each subfolder by its path below the tree's top and its table name.
        std::vector<std::pair<std::string, std::string>> folders;
        for (size_t i = 0; i < packed.size(); ++i) {
            const Child& child = packed[i];
            const std::string path = relative.empty() ? child.name : relative + "/" + child.name;
            const fs::path host = folder / child.name;
            const bool link = child.type == fs::file_type::symlink;
            if (!link && child.type != fs::file_type::regular &&
                child.type != fs::file_type::directory) {
                Problem(host, UnpackableKind(child.type));
                continue;
            }
            const std::optional<std::string> name =
                Shortens() ? std::optional<std::string>(dosNames[i]) : NameFromUtf8(child.name);
            if (!name) {
                Problem(host, "has a name with a character that CP437 lacks");
                continue;
            }
            if (link) {
                std::error_code unread;
                const std::string text = fs::read_symlink(host, unread).string();
                if (tree_.links == LinkMode::kRefuse) {
                    LinkProblem(host, text,
                                "which links = \"refuse\" keeps out: set links = \"keep\" or "
                                "\"follow\" on the tree, or exclude it");
                } else if (tree_.links == LinkMode::kKeep) {
                    KeepLink(host, path, *name, text);
                } else {
                    FollowLink(host, path, *name, tableName, text, folders);
                }
            } else if (child.type == fs::file_type::regular) {
                Add(EntryKind::kFile, *name, host);
            } else {
                // The path keeps the disk names with '/', the table name the converted ones with
                // '\'. In a tree named DOC, the folder "img/raw" gets the table name
                // "DOC\img\raw".
                folders.emplace_back(path, tableName.empty() ? *name : tableName + '\\' + *name);
            }
        }
        // By now this folder's files and kept links are all in `out_`. Each path is joined to the
        // tree's source, not to `folder`, since it is relative to the top.
        for (const auto& [path, name] : folders) Walk(tree_.source / path, path, name);
    }

    const Manifest& manifest_;
    const ManifestEntry& tree_;
    std::vector<ManifestEntry>& out_;
    Problems& problems_;
    std::vector<std::pair<dev_t, ino_t>> walking_;
};

}  // namespace

bool Excluded(const std::vector<std::string>& patterns, const std::string& relative) {
    const size_t slash = relative.rfind('/');
    const std::string own = slash == std::string::npos ? relative : relative.substr(slash + 1);
    for (const std::string& pattern : patterns) {
        // A leading '/' stands for the tree's top, which the relative path
        // leaves out.
        const bool anchored = pattern.front() == '/';
        const std::string glob = anchored ? pattern.substr(1) : pattern;
        const bool whole = anchored || glob.find('/') != std::string::npos;
        if (fnmatch(glob.c_str(), (whole ? relative : own).c_str(), whole ? FNM_PATHNAME : 0) ==
            0) {
            return true;
        }
    }
    return false;
}

void ExpandTree(const Manifest& manifest, const ManifestEntry& tree,
                std::vector<ManifestEntry>& out, Problems& problems) {
    TreeWalk(manifest, tree, out, problems).Run();
}

}  // namespace qempack
