/*
 * Decides whether the name an installer is about to take may be replaced. One check needs nothing
 * but the path and judges the kind of thing that stands there. The other needs a planned release,
 * because it compares the path with the manifest, the splash screen and the entries' sources by
 * device and inode, so that different spellings of one file still match. Both return quietly when
 * the path will do and throw Failure when it will not.
 */
#include "tools/qempack/output_place.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <optional>
#include <string_view>

#include "tools/qempack/cp437_text.h"
#include "tools/qempack/failure.h"

namespace qempack {
namespace {

// Worded to fit both messages of CheckOutputKind, after "is" and after "leads to". The last return
// catches any mode the tests above do not name.
std::string_view KindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISFIFO(mode)) return "a named pipe";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

// Both halves are needed: an inode number is unique only within its own device.
struct Identity {
    dev_t device;
    ino_t inode;
};

// With `followLink` false a symbolic link gives its own inode, with true that of the file it leads
// to. A path that cannot be examined gives nothing, which later matches no file.
std::optional<Identity> IdentityOf(const std::filesystem::path& path, bool followLink) {
    struct stat st;
    if ((followLink ? stat(path.c_str(), &st) : lstat(path.c_str(), &st)) != 0) return std::nullopt;
    return Identity{st.st_dev, st.st_ino};
}

}  // namespace

void CheckOutputKind(const std::filesystem::path& out) {
    const std::string shown = ShownPath(out.string());
    struct stat st;
    if (lstat(out.c_str(), &st) != 0) return;  // a new name
    if (S_ISLNK(st.st_mode)) {
        // The link itself is what the installer replaces; where it leads
        // tells what the user meant.
        struct stat target;
        // A link that leads nowhere passes too: replacing the link touches no other file.
        if (stat(out.c_str(), &target) != 0 || S_ISREG(target.st_mode)) return;
        if (S_ISDIR(target.st_mode)) {
            throw Failure(
                fmt::format("{}: leads to a folder; give the installer's file name", shown));
        }
        throw Failure(
            fmt::format("{}: leads to {}, which an installer must not replace; give "
                        "the installer's file name",
                        shown, KindOf(target.st_mode)));
    }
    if (S_ISREG(st.st_mode)) return;
    if (S_ISDIR(st.st_mode)) {
        throw Failure(fmt::format("{}: is a folder; give the installer's file name", shown));
    }
    throw Failure(
        fmt::format("{}: is {}, which an installer must not replace; give the "
                    "installer's file name",
                    shown, KindOf(st.st_mode)));
}

// Depends on the stamps in `release.entries`, so it can run only once the release is planned.
void CheckOutputIsNoInput(const std::filesystem::path& out, const Release& release) {
    // The name itself, and where a symbolic link there leads.
    const std::optional<Identity> named = IdentityOf(out, false);
    // Empty for a link that leads nowhere, while `named` is still set; `same` then simply finds no
    // match through it.
    const std::optional<Identity> reached = IdentityOf(out, true);
    if (!named) return;
    const auto isOutput = [&](dev_t device, ino_t inode) {
        const auto same = [&](const std::optional<Identity>& id) {
            return id && id->device == device && id->inode == inode;
        };
        return same(named) || same(reached);
    };
    const std::string shown = ShownPath(out.string());
    const Manifest& manifest = release.manifest;
    Problems problems;
    // Collects instead of throwing, so one run reports every input that collides with the output.
    const auto refuse = [&](std::string_view input) {
        problems.Add(
            fmt::format("{}: is {}, which the build reads: give the installer another "
                        "name",
                        shown, input));
    };
    // Inputs are followed through their links, because the file at the end is the one whose bytes
    // are read. If the output is a hard link to the manifest, both have the same device and inode
    // and match here.
    const auto identityMatches = [&](const std::filesystem::path& path) {
        const std::optional<Identity> id = IdentityOf(path, true);
        return id && isOutput(id->device, id->inode);
    };
    if (identityMatches(manifest.path)) {
        refuse(fmt::format("the manifest {}", ShownPath(manifest.path.string())));
    }
    if (!manifest.splash.empty() && identityMatches(manifest.splash)) {
        refuse(fmt::format("the splash screen {} ({})", ShownPath(manifest.splash.string()),
                           manifest.Where(manifest.splashLine)));
    }
    for (const PlannedEntry& entry : release.entries) {
        // Neither kind has file contents to pack: a directory has no source and a link is kept as
        // its text.
        if (entry.kind == EntryKind::kDirectory || entry.kind == EntryKind::kLink) continue;
        // Uses the identity already held in the entry's stamp, with no new look at the source
        // path.
        if (!isOutput(entry.stamp.device, entry.stamp.inode)) continue;
        refuse(fmt::format("the source {} ({})", ShownPath(entry.source.string()),
                           manifest.Where(entry.line)));
    }
    problems.ThrowIfAny();
}

}  // namespace qempack
