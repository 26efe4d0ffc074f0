#include "tools/qempack/tree_entries.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>

#include "tools/qempack/cp437_text.h"
#include "tools/qempack/dos_short_names.h"
#include "tools/qempack/entry_names.h"
#include "tools/qempack/link_text.h"
#include "tools/qempack/source_file.h"

namespace qempack {
namespace {

namespace fs = std::filesystem;

// What an installer cannot hold, for the message that refuses it.
std::string_view UnpackableKind(mode_t mode) {
    if (S_ISBLK(mode) || S_ISCHR(mode)) return "is a device, which an installer cannot hold";
    if (S_ISSOCK(mode)) return "is a socket, which an installer cannot hold";
    if (S_ISFIFO(mode)) return "is a named pipe, which an installer cannot hold";
    return "is neither a file nor a folder, which an installer cannot hold";
}

constexpr std::string_view kExcludeIt = "exclude it";
constexpr std::string_view kLeadsNowhere = "which leads nowhere";
constexpr std::string_view kFollowOrExclude =
    "set links = \"follow\" on the tree to pack what it points to, or exclude it";

// A descriptor closed when it goes.
struct Descriptor {
    int fd;
    explicit Descriptor(int opened) : fd(opened) {}
    ~Descriptor() {
        if (fd >= 0) close(fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
};

// The tree is walked by descriptors: each folder is opened from its
// parent's without following a link (unless links = "follow" follows the
// one met there), and each file is measured from the folder the walk holds,
// so that what a file's stamp says is what the walk saw, whatever another
// user renames meanwhile. Only the folders on the way down are held open.
// A file is read later from the tree's folder by the same names (see
// source_file.h), and its stamp tells that it is the file measured here.
class TreeWalk {
  public:
    TreeWalk(const Manifest& manifest, const ManifestEntry& tree, std::vector<ManifestEntry>& out,
             Problems& problems)
        : manifest_(manifest), tree_(tree), out_(out), problems_(problems) {}

    void Run() {
        // The tree's folder is the manifest's to name, through any link.
        Descriptor top(open(tree_.source.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct stat st;
        if (top.fd < 0 || fstat(top.fd, &st) != 0) {
            TreeProblem(errno == ENOTDIR ? std::string("is not a folder, which a tree entry packs")
                                         : fmt::format("cannot read the tree's folder: {}",
                                                       std::strerror(errno)));
            return;
        }
        topDevice_ = st.st_dev;
        topInode_ = st.st_ino;
        topOwner_ = st.st_uid;
        Walk(top.fd, tree_.source, "", Exact() ? NameToUtf8(tree_.name) : tree_.name, false);
    }

  private:
    // A subfolder to walk: by its name on disk, its path below the tree's
    // top and its table name.
    struct Folder {
        std::string disk;
        std::string relative;
        std::string tableName;
        bool linked;       // reached by following a link
        std::string text;  // that link's
    };

    // Why following a link would not pack it either: it leads nowhere, or
    // into a folder that holds it. Empty when it could be followed.
    std::string Unfollowable(int dir, const std::string& disk) const {
        struct stat reached;
        if (fstatat(dir, disk.c_str(), &reached, 0) != 0) return std::string(kLeadsNowhere);
        if (S_ISDIR(reached.st_mode) && Walking(reached)) {
            return "a folder that holds the link itself, so following it would never end";
        }
        return {};
    }

    // links = "refuse": the way past it is a setting that would pack the
    // link, where one would.
    void RefuseLink(int dir, const std::string& disk, const fs::path& host,
                    const std::string& text) {
        const std::string unfollowable = Unfollowable(dir, disk);
        if (unfollowable == kLeadsNowhere) {
            LinkProblem(host, text, unfollowable, kExcludeIt);
            return;
        }
        const bool kept = manifest_.target == Target::kHost;
        const bool followed = unfollowable.empty();
        LinkProblem(host, text, "which links = \"refuse\" keeps out",
                    kept && followed
                        ? "set links = \"keep\" or \"follow\" on the tree, or exclude it"
                    : kept     ? "set links = \"keep\" on the tree, or exclude it"
                    : followed ? "set links = \"follow\" on the tree, or exclude it"
                               : kExcludeIt);
    }

    void KeepLink(int dir, const std::string& disk, const fs::path& host,
                  const std::string& relative, std::string name, const std::string& text,
                  const struct stat& st) {
        const std::string unfollowable = Unfollowable(dir, disk);
        // DOS has no links, and making one on Windows takes a privilege
        // that users do not have.
        if (manifest_.target != Target::kHost) {
            if (!unfollowable.empty()) {
                LinkProblem(host, text, unfollowable, kExcludeIt);
            } else {
                LinkProblem(
                    host, text,
                    fmt::format("which a {} release cannot hold", TargetName(manifest_.target)),
                    kFollowOrExclude);
            }
            return;
        }
        const KeptLink kept =
            KeptLinkText(tree_.source, host, relative, text, tree_.exclude, Exact());
        if (!kept.problem.empty() && !unfollowable.empty()) {
            LinkProblem(host, text, fmt::format("which {}", kept.problem), kExcludeIt);
            return;
        }
        if (!kept.problem.empty()) {
            LinkProblem(host, text,
                        fmt::format("which {}; an installer keeps only a link that stays inside "
                                    "its tree",
                                    kept.problem),
                        kFollowOrExclude);
            return;
        }
        Add(EntryKind::kLink, std::move(name), host);
        out_.back().linkTarget = kept.text;
        out_.back().walked = StampOfStat(st);
    }

    // Packs what the link points to under the link's name: a file, or a
    // folder's tree, never a folder that holds the link, which would have
    // no end (told when it is entered). Only a link of root, of the user
    // running qempack or of the tree's owner is followed: another user who
    // can write a folder of the tree could have put it there to have the
    // build pack a file it cannot read itself.
    void FollowLink(int dir, const std::string& disk, uid_t owner, const fs::path& host,
                    const std::string& relative, const std::string& name,
                    const std::string& tableName, const std::string& text,
                    std::vector<Folder>& folders) {
        if (owner != 0 && owner != geteuid() && owner != topOwner_) {
            LinkProblem(host, text,
                        fmt::format("which belongs to {}, and links = \"follow\" follows only "
                                    "links of root, of {}, who runs qempack, and of the tree's "
                                    "owner, {}",
                                    UserName(owner), UserName(geteuid()), UserName(topOwner_)),
                        manifest_.target == Target::kHost
                            ? "exclude it, or set links = \"keep\" on the tree"
                            : kExcludeIt);
            return;
        }
        struct stat st;
        if (fstatat(dir, disk.c_str(), &st, 0) != 0) {
            LinkProblem(host, text, kLeadsNowhere, kExcludeIt);
            return;
        }
        if (S_ISREG(st.st_mode)) {
            AddFile(name, host, relative, st, true);
            std::error_code error;
            out_.back().source = fs::canonical(host, error);
            if (error) out_.back().source = host;
            return;
        }
        if (!S_ISDIR(st.st_mode)) {
            LinkProblem(host, text,
                        fmt::format("which leads to {}", UnpackableKind(st.st_mode).substr(3)),
                        kExcludeIt);
            return;
        }
        folders.push_back(
            Folder{disk, relative, tableName.empty() ? name : tableName + '\\' + name, true, text});
    }

    // A host or windows release records each name as the disk has it,
    // whatever CP437 and the table can hold.
    bool Exact() const { return manifest_.target != Target::kDos; }

    // Only DOS needs other names: a host release keeps the names on disk.
    bool Shortens() const {
        return tree_.dosNames == DosNames::kShorten && manifest_.target == Target::kDos;
    }

    // A problem of one path of the tree, told with the way past it; `why`
    // alone is what `init` says of a path it leaves out.
    void Problem(const fs::path& path, std::string_view why, std::string_view remedy) {
        // Left out, a link that following would keep says so, since the
        // setting is the tree's, for every link in it.
        std::string leftOut(why);
        if (remedy == kFollowOrExclude) {
            leftOut += " (links = \"follow\" packs what it points to, as it does for every link)";
        }
        problems_.Add(fmt::format("{}: {} {}: {}", manifest_.Where(tree_.sourceLine),
                                  ShownTreePath(tree_, path), why, remedy),
                      PathProblem{tree_.line, path, std::move(leftOut)});
    }

    // A problem of the tree itself, which no exclude ends.
    void TreeProblem(std::string_view message) {
        problems_.Add(fmt::format("{}: {} {}", manifest_.Where(tree_.sourceLine),
                                  ShownTreePath(tree_, tree_.source), message));
    }

    void LinkProblem(const fs::path& path, const std::string& text, std::string_view why,
                     std::string_view remedy) {
        Problem(path, fmt::format("is a symbolic link to {}, {}", ShownPath(text), why), remedy);
    }

    // A name's problems are told at the tree's source line, but for the
    // directory that the tree's own name makes.
    void Add(EntryKind kind, std::string name, const fs::path& host, bool top = false) {
        const int nameLine = top ? tree_.nameLine : tree_.sourceLine;
        ManifestEntry entry{kind,
                            std::move(name),
                            {},
                            tree_.line,
                            nameLine,
                            tree_.sourceLine,
                            {},
                            tree_.line,
                            host,
                            DosNames::kRefuse,
                            LinkMode::kKeep,
                            0,
                            {},
                            {},
                            {}};
        if (kind == EntryKind::kFile) entry.source = host;
        // The tree's own name is the manifest's, judged as one written by hand.
        entry.exactName = Exact() && !top;
        out_.push_back(std::move(entry));
    }

    // A file, measured as the walk found it, and how to reach it again.
    void AddFile(const std::string& name, const fs::path& host, const std::string& relative,
                 const struct stat& st, bool linked) {
        Add(EntryKind::kFile, name, host);
        out_.back().walked = StampOfStat(st);
        out_.back().place =
            TreePlace{tree_.source, topDevice_, topInode_, relative, linked || following_ > 0};
    }

    // `dir` goes where the directory entry `tableName` puts it ("" is the
    // destination itself); `relative` is its path below the tree's top.
    void Walk(int dir, const fs::path& folder, const std::string& relative,
              const std::string& tableName, bool linked) {
        const size_t made = out_.size();
        if (!tableName.empty()) {
            Add(EntryKind::kDirectory, tableName, folder, relative.empty());
            // Every name below would be longer still; the one is enough.
            if (tableName.size() > kMaxNameLength && !Exact()) return;
        }
        // The folders on the way here, by what they are, so that a link
        // followed back into one of them is told.
        struct stat here;
        if (fstat(dir, &here) != 0) {
            Problem(folder, fmt::format("cannot be read ({})", std::strerror(errno)),
                    "give qempack the right to read it, or exclude it");
            return;
        }
        // Its mode and time, which it gets once its content is in.
        if (!tableName.empty()) out_[made].walked = StampOfStat(here);
        walking_.emplace_back(here.st_dev, here.st_ino);
        if (linked) ++following_;
        WalkChildren(dir, folder, relative, tableName);
        if (linked) --following_;
        walking_.pop_back();
    }

    // Whether a folder of that identity is one the walk is inside.
    bool Walking(const struct stat& st) const {
        for (const auto& [device, inode] : walking_) {
            if (device == st.st_dev && inode == st.st_ino) return true;
        }
        return false;
    }

    void WalkChildren(int dir, const fs::path& folder, const std::string& relative,
                      const std::string& tableName) {
        struct Child {
            std::string name;  // UTF-8, as on disk
            struct stat st;    // of the name itself, a link not followed
        };
        std::vector<Child> children;
        // Listed through a descriptor of its own, which reads from the start.
        DIR* listing = nullptr;
        const int listed = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (listed >= 0) listing = fdopendir(listed);
        if (listing == nullptr) {
            const int error = errno;
            if (listed >= 0) close(listed);
            Problem(folder, fmt::format("cannot be read ({})", std::strerror(error)),
                    "give qempack the right to read it, or exclude it");
            return;
        }
        int error = 0;
        while (true) {
            errno = 0;
            const dirent* entry = readdir(listing);
            if (entry == nullptr) {
                error = errno;
                break;
            }
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..") continue;
            Child child{std::string(name), {}};
            if (fstatat(dir, child.name.c_str(), &child.st, AT_SYMLINK_NOFOLLOW) != 0) {
                // Gone since it was listed: it was never there for the walk.
                if (errno == ENOENT) continue;
                error = errno;
                break;
            }
            children.push_back(std::move(child));
        }
        closedir(listing);
        if (error != 0) {
            Problem(folder, fmt::format("cannot be read ({})", std::strerror(error)),
                    "give qempack the right to read it, or exclude it");
            return;
        }
        std::sort(children.begin(), children.end(),
                  [](const Child& a, const Child& b) { return a.name < b.name; });
        std::vector<Child> packed;
        for (const Child& child : children) {
            const std::string path = relative.empty() ? child.name : relative + "/" + child.name;
            if (!Excluded(tree_.exclude, path)) packed.push_back(child);
        }
        // A new name depends on its siblings', so a folder's are made at once.
        std::vector<std::string> dosNames;
        if (Shortens()) {
            std::vector<DiskName> disk;
            for (const Child& child : packed) {
                struct stat reached;
                const bool directory = S_ISDIR(child.st.st_mode) ||
                                       (S_ISLNK(child.st.st_mode) &&
                                        fstatat(dir, child.name.c_str(), &reached, 0) == 0 &&
                                        S_ISDIR(reached.st_mode));
                disk.push_back(DiskName{child.name, directory});
            }
            dosNames = DosNamesOf(disk);
        }
        std::vector<Folder> folders;
        for (size_t i = 0; i < packed.size(); ++i) {
            const Child& child = packed[i];
            const std::string path = relative.empty() ? child.name : relative + "/" + child.name;
            const fs::path host = folder / child.name;
            const mode_t mode = child.st.st_mode;
            const bool link = S_ISLNK(mode);
            if (!link && !S_ISREG(mode) && !S_ISDIR(mode)) {
                Problem(host, UnpackableKind(mode), kExcludeIt);
                continue;
            }
            const std::optional<std::string> name =
                Shortens() ? std::optional<std::string>(dosNames[i])
                : Exact()  ? std::optional<std::string>(child.name)
                           : NameFromUtf8(child.name);
            if (Exact() && child.name.find('\\') != std::string::npos) {
                Problem(host,
                        "has a name holding '\\', which the installer takes for a separator "
                        "between folders",
                        "rename it, or exclude it");
                continue;
            }
            if (!name) {
                Problem(host,
                        fmt::format("has a name with a character that CP437 lacks, which a {} "
                                    "release cannot hold",
                                    TargetName(manifest_.target)),
                        "rename it, or exclude it; a host release keeps it as it is");
                continue;
            }
            if (link) {
                char text[PATH_MAX];
                const ssize_t length = readlinkat(dir, child.name.c_str(), text, sizeof text);
                const std::string read =
                    length < 0 ? std::string() : std::string(text, static_cast<size_t>(length));
                if (tree_.links == LinkMode::kRefuse) {
                    RefuseLink(dir, child.name, host, read);
                } else if (tree_.links == LinkMode::kKeep) {
                    KeepLink(dir, child.name, host, path, *name, read, child.st);
                } else {
                    FollowLink(dir, child.name, child.st.st_uid, host, path, *name, tableName, read,
                               folders);
                }
            } else if (S_ISREG(mode)) {
                AddFile(*name, host, path, child.st, false);
            } else {
                folders.push_back(Folder{child.name,
                                         path,
                                         tableName.empty() ? *name : tableName + '\\' + *name,
                                         false,
                                         {}});
            }
        }
        for (const Folder& sub : folders) {
            const fs::path host = folder / sub.disk;
            Descriptor fd(
                openat(dir, sub.disk.c_str(),
                       O_RDONLY | O_DIRECTORY | O_CLOEXEC | (sub.linked ? 0 : O_NOFOLLOW)));
            if (fd.fd < 0) {
                TreeProblem(fmt::format("changed while it was read: {} ({}); nothing was built",
                                        ShownTreePath(tree_, host), std::strerror(errno)));
                continue;
            }
            struct stat st;
            if (sub.linked && fstat(fd.fd, &st) == 0 && Walking(st)) {
                LinkProblem(host, sub.text,
                            "a folder that holds the link itself, so following it would never end",
                            manifest_.target == Target::kHost
                                ? "exclude it, or set links = \"keep\" on the tree"
                                : kExcludeIt);
                continue;
            }
            Walk(fd.fd, host, sub.relative, sub.tableName, sub.linked);
        }
    }

    const Manifest& manifest_;
    const ManifestEntry& tree_;
    std::vector<ManifestEntry>& out_;
    Problems& problems_;
    dev_t topDevice_ = 0;
    ino_t topInode_ = 0;
    uid_t topOwner_ = 0;
    std::vector<std::pair<dev_t, ino_t>> walking_;
    int following_ = 0;  // how many followed links the walk is below
};

}  // namespace

std::string ShownTreePath(const ManifestEntry& tree, const fs::path& path) {
    if (tree.written.empty()) return ShownPath(path.string());
    const fs::path below = path.lexically_relative(tree.source);
    if (below.empty() || below.begin()->string() == "..") return ShownPath(path.string());
    if (below == ".") return ShownPath(tree.written);
    // "." is the manifest's own folder: its paths read best without it.
    if (tree.written == "." || tree.written == "./") return ShownPath(below.string());
    return ShownPath((fs::path(tree.written) / below).string());
}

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
