#include "tools/qempack/init.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "installer/package_format.h"
#include "tools/qempack/compression.h"
#include "tools/qempack/cp437_text.h"
#include "tools/qempack/dos_short_names.h"
#include "tools/qempack/entry_names.h"
#include "tools/qempack/failure.h"
#include "tools/qempack/recorded_names.h"
#include "tools/splash/splash.h"

namespace qempack {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kFallbackReleaser = "RELEASER";

// A TOML basic string: every character the manifest may hold, escaped
// where TOML asks for it.
std::string TomlString(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        const auto code = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (code < 0x20 || code == 0x7F) {
            out += fmt::format("\\u{:04X}", code);
        } else {
            out += c;
        }
    }
    return out + '"';
}

// Names with backslashes read best as TOML literal strings, which take
// them as they stand.
std::string TomlName(std::string_view name) {
    const bool literal = std::none_of(name.begin(), name.end(), [](char c) {
        const auto code = static_cast<unsigned char>(c);
        return c == '\'' || code < 0x20 || code == 0x7F;
    });
    return literal ? fmt::format("'{}'", name) : TomlString(name);
}

// The user's name as a releaser the panel can show: cut to its 10
// characters, or a stand-in when it has a character CP437 lacks.
std::string ReleaserOfUser() {
    std::string user;
    if (const struct passwd* entry = getpwuid(geteuid()); entry && entry->pw_name) {
        user = entry->pw_name;
    } else if (const char* name = std::getenv("USER")) {
        user = name;
    }
    std::optional<std::string> glyphs = GlyphsFromUtf8(user);
    if (!glyphs || glyphs->empty()) return std::string(kFallbackReleaser);
    glyphs->resize(std::min<size_t>(glyphs->size(), package_format::kReleaserCapacity));
    return GlyphsToUtf8(*glyphs);
}

// The names at the folder's top a release-maker might mean as the viewer:
// regular files someone may execute, and DOS programs and batch files,
// which carry no execute bit. Only names the installer can create count.
std::vector<std::string> ViewerCandidatesIn(const fs::path& dir, Target target) {
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
        const fs::file_status status = it->symlink_status(error);
        if (error) break;
        if (!fs::is_regular_file(status)) continue;
        constexpr auto kExecute =
            fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
        std::string extension = it->path().extension().string();
        std::transform(extension.begin(), extension.end(), extension.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if ((status.permissions() & kExecute) != fs::perms::none || extension == ".exe" ||
            extension == ".com" || extension == ".bat") {
            names.push_back(it->path().filename().string());
        }
    }
    std::sort(names.begin(), names.end());
    std::vector<std::string> candidates;
    for (const std::string& name : names) {
        const std::optional<std::string> cp437 = NameFromUtf8(name);
        if (!cp437 || cp437->back() == '_' || !NameProblem(*cp437, target).empty()) {
            continue;
        }
        if (cp437->size() + 1 > size_t{package_format::kViewerCapacity}) continue;
        candidates.push_back("\\" + name);
    }
    return candidates;
}

// The names below `dir` that a dos release could not install as they are.
size_t UnDosNamesIn(const fs::path& dir) {
    size_t count = 0;
    std::error_code error;
    for (fs::recursive_directory_iterator
             it(dir, fs::directory_options::skip_permission_denied, error),
         end;
         !error && it != end; it.increment(error)) {
        const fs::file_status status = it->symlink_status(error);
        if (error) break;
        if (!fs::is_regular_file(status) && !fs::is_directory(status)) continue;
        if (!KeepsDosName(it->path().filename().string(), fs::is_directory(status))) ++count;
    }
    return count;
}

// The paths below `dir` whose names Windows cannot take, as the build
// judges a tree's names for windows (recorded_names.h), or one name apart
// from case with a sibling before it. A refused folder's contents are not looked into, as
// the build tells only the folder.
struct UnWindowsNames {
    std::vector<std::string> shown;  // the first few
    size_t count = 0;
};

void FindUnWindowsNames(const fs::path& folder, const std::string& relative,
                        UnWindowsNames& found) {
    constexpr size_t kKept = 8;
    std::vector<fs::directory_entry> children;
    std::error_code error;
    for (fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, error),
         end;
         !error && it != end; it.increment(error)) {
        children.push_back(*it);
    }
    std::sort(children.begin(), children.end(),
              [](const fs::directory_entry& a, const fs::directory_entry& b) {
                  return a.path().filename() < b.path().filename();
              });
    std::vector<std::string> folded;
    for (const fs::directory_entry& child : children) {
        const fs::file_status status = child.symlink_status(error);
        if (error || (!fs::is_regular_file(status) && !fs::is_directory(status))) continue;
        const std::string name = child.path().filename().string();
        const std::string path = relative.empty() ? name : relative + "/" + name;
        bool refused = !WindowsRecordedNameProblem(name).empty();
        if (!refused) {
            std::string key = WindowsFoldedName(name);
            refused = std::find(folded.begin(), folded.end(), key) != folded.end();
            folded.push_back(std::move(key));
        }
        if (refused) {
            ++found.count;
            if (found.shown.size() < kKept) found.shown.push_back(path);
        } else if (fs::is_directory(status)) {
            FindUnWindowsNames(child.path(), path, found);
        }
    }
}

// The candidates as a list for a comment or a message; a long one is cut,
// since the maker needs examples, not an inventory.
std::string CandidateList(const std::vector<std::string>& candidates, bool forToml) {
    constexpr size_t kShown = 8;
    std::string list;
    for (size_t i = 0; i < candidates.size() && i < kShown; ++i) {
        if (i > 0) list += ", ";
        list += forToml ? TomlName(candidates[i]) : ShownPath(candidates[i]);
    }
    if (candidates.size() > kShown) list += fmt::format(" and {} more", candidates.size() - kShown);
    return list;
}

// The release's name: its folder's, cut to what qempack's picture shows,
// a character CP437 lacks shown as '?'.
std::string TitleOf(const fs::path& tree) {
    return GlyphsToUtf8(TitleGlyphsOf(tree.filename().string(), splash::kTitleCapacity));
}

// The folder as the manifest names it: relative to the manifest's folder
// when it lies there or below, so that the two move together; otherwise
// absolute, since a path that climbs out breaks as soon as the manifest
// moves.
std::string SourceFor(const fs::path& tree, const fs::path& manifestFolder) {
    const fs::path relative = tree.lexically_relative(manifestFolder);
    const bool below = !relative.empty() && *relative.begin() != "..";
    std::string text = (below ? relative : tree).string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

// A folder as an absolute path without a trailing separator, so that its
// last component is its own name.
fs::path AbsoluteFolder(const fs::path& dir) {
    fs::path folder = fs::absolute(dir).lexically_normal();
    if (folder.filename().empty() && folder.has_relative_path()) folder = folder.parent_path();
    return folder;
}

}  // namespace

std::string StarterManifest(const StarterFacts& facts) {
    char date[16];
    char time[16];
    std::strftime(date, sizeof date, "%d-%m-%y", &facts.now);
    std::strftime(time, sizeof time, "%H:%M", &facts.now);
    std::string viewer =
        "# viewer = '\\SHOW.EXE'        # a program of the release, run at the end; none "
        "unless set\n";
    if (!facts.viewerCandidates.empty()) {
        viewer += fmt::format("#   programs at the folder's top: {}\n",
                              CandidateList(facts.viewerCandidates, true));
    }
    const std::string installer(InstallerFileName(facts.target));
    const std::string target = fmt::format("\"{}\"", TargetName(facts.target));
    const Compression compression = BestCompression(facts.target);
    std::string dosNames;
    if (facts.unDosNames != 0) {
        // A dos release of such a folder builds only with the names shortened.
        dosNames = fmt::format(
            "{}dos_names = \"shorten\"       # for target \"dos\": 8.3 names "
            "for the names DOS cannot take ({} here)\n",
            facts.target == Target::kDos ? "" : "# ", facts.unDosNames);
    }
    if (facts.target == Target::kWindows) dosNames.clear();
    if (facts.unWindowsCount != 0) {
        dosNames += fmt::format(
            "# {} of the names here Windows cannot take: rename them, or "
            "exclude them\n",
            facts.unWindowsCount);
    }
    return fmt::format(
        "# A release of the folder {source}, written by `qempack init`. Build it with\n"
        "#     qempack build {manifest} -o {installer}\n"
        "# and `qempack list {installer}` shows what the installer will do.\n"
        "\n"
        "target   = {target:<18} # \"host\" (a Linux terminal), \"dos\" (8.3 names) or "
        "\"windows\"\n"
        "releaser = {releaser:<18} # 1 to 10 characters, shown on the release panel\n"
        "date     = \"{date}\"         # shown as it stands (up to 15 characters)\n"
        "time     = \"{time}\"            # shown as it stands (up to 15 characters)\n"
        "{viewer}"
        "title    = {title:<18} # on qempack's own screen, when there is no splash\n"
        "# splash = \"background.ans\"   # your own 80x25 ANSI screen in its place\n"
        "compression = {compression:<15} # \"zstd\" for host and windows, \"deflate\" for dos; "
        "\"none\" stores\n"
        "# level = 19                  # zstd 1 to 22 (19 unless set), deflate 1 to 9 (9)\n"
        "\n"
        "[[entry]]\n"
        "kind   = \"tree\"               # the whole folder: its files, then its subfolders\n"
        "source = {source:<20} # relative paths start at this manifest's folder\n"
        "# name    = \"RELEASE\"         # a directory below the destination to put it in\n"
        "# exclude = [\"*.o\", \".git\"]   # shell patterns: a name at any depth, a path, or /path "
        "from the top\n"
        "{dosNames}",
        fmt::arg("source", TomlString(facts.source)), fmt::arg("manifest", facts.manifest),
        fmt::arg("releaser", TomlString(facts.releaser)), fmt::arg("date", date),
        fmt::arg("time", time), fmt::arg("viewer", viewer),
        fmt::arg("title", TomlString(facts.title)), fmt::arg("installer", installer),
        fmt::arg("target", target),
        fmt::arg("compression", fmt::format("\"{}\"", CompressionName(compression))),
        fmt::arg("dosNames", dosNames));
}

std::string StarterSummary(const std::string& shownManifest, const std::string& shownTree,
                           const StarterFacts& facts) {
    const std::string viewer =
        facts.viewerCandidates.empty()
            ? std::string(
                  "no program at the folder's top; the installer runs none at the end "
                  "unless you set `viewer`")
            : fmt::format(
                  "none chosen, so the installer runs no program at the end; set "
                  "`viewer` to one of {}",
                  CandidateList(facts.viewerCandidates, false));
    char date[16];
    char time[16];
    std::strftime(date, sizeof date, "%d-%m-%y", &facts.now);
    std::strftime(time, sizeof time, "%H:%M", &facts.now);
    std::string names;
    if (facts.target == Target::kDos && facts.unDosNames != 0) {
        names = fmt::format(
            "  dos:    {} of the folder's names DOS cannot take as they stand; "
            "dos_names = \"shorten\" gives them 8.3 names\n",
            facts.unDosNames);
    } else if (facts.target == Target::kHost && facts.unDosNames != 0) {
        names = fmt::format(
            "  dos:    {} of the folder's names DOS cannot take as they stand; "
            "for target \"dos\", uncomment dos_names = \"shorten\"\n",
            facts.unDosNames);
    }
    if (facts.target == Target::kWindows && facts.unWindowsCount != 0) {
        names = fmt::format(
            "  windows: {} of the folder's names Windows cannot take, which the "
            "build refuses; rename them, or exclude them:\n",
            facts.unWindowsCount);
        for (const std::string& path : facts.unWindowsNames) {
            names += fmt::format("    {}\n", ShownPath(path));
        }
        if (facts.unWindowsCount > facts.unWindowsNames.size()) {
            names += fmt::format("    and {} more\n",
                                 facts.unWindowsCount - facts.unWindowsNames.size());
        }
    }
    return fmt::format(
        "wrote {manifest} for the folder {source}\n"
        "  viewer: {viewer}\n"
        "  check:  releaser \"{releaser}\", date \"{date}\", time \"{time}\", title "
        "\"{title}\"\n"
        "{dos}"
        "  then:   qempack build {manifest} -o {installer}\n",
        fmt::arg("manifest", shownManifest), fmt::arg("source", shownTree),
        fmt::arg("viewer", viewer), fmt::arg("releaser", ShownPath(facts.releaser)),
        fmt::arg("date", date), fmt::arg("time", time), fmt::arg("title", ShownPath(facts.title)),
        fmt::arg("dos", names), fmt::arg("installer", InstallerFileName(facts.target)));
}

std::string WriteStarterManifest(const fs::path& dir, const fs::path& out, Target target) {
    std::error_code error;
    if (!fs::is_directory(dir, error)) {
        throw Failure(fmt::format("{}: {}", ShownPath(dir.string()),
                                  fs::exists(dir, error) ? "is not a folder" : "no such folder"));
    }
    const fs::path tree = AbsoluteFolder(dir);
    const fs::path manifestFolder = fs::absolute(out).lexically_normal().parent_path();

    const std::time_t now = std::time(nullptr);
    StarterFacts facts{ShownPath(out.filename().string()),
                       SourceFor(tree, manifestFolder),
                       ReleaserOfUser(),
                       TitleOf(tree),
                       {},
                       ViewerCandidatesIn(dir, target),
                       UnDosNamesIn(dir),
                       target,
                       {},
                       0};
    if (target == Target::kWindows) {
        UnWindowsNames found;
        FindUnWindowsNames(dir, "", found);
        facts.unWindowsNames = std::move(found.shown);
        facts.unWindowsCount = found.count;
    }
    localtime_r(&now, &facts.now);
    const std::string text = StarterManifest(facts);

    // O_EXCL: a manifest already there, perhaps edited by hand, stays as it is.
    const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (errno == EEXIST) {
            throw Failure(
                fmt::format("{} exists already: init writes a new manifest only (name "
                            "another with -o)",
                            ShownPath(out.string())));
        }
        throw Failure(
            fmt::format("cannot write {}: {}", ShownPath(out.string()), std::strerror(errno)));
    }
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int failed = errno;
            close(fd);
            unlink(out.c_str());
            throw Failure(
                fmt::format("cannot write {}: {}", ShownPath(out.string()), std::strerror(failed)));
        }
        done += static_cast<size_t>(n);
    }
    if (close(fd) != 0) {
        const int failed = errno;
        unlink(out.c_str());
        throw Failure(
            fmt::format("cannot write {}: {}", ShownPath(out.string()), std::strerror(failed)));
    }
    return StarterSummary(ShownPath(out.string()), ShownPath(tree.string()), facts);
}

}  // namespace qempack
