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
#include "tools/qempack/build.h"
#include "tools/qempack/compression.h"
#include "tools/qempack/cp437_text.h"
#include "tools/qempack/dos_short_names.h"
#include "tools/qempack/entry_names.h"
#include "tools/qempack/failure.h"
#include "tools/qempack/manifest.h"
#include "tools/qempack/release.h"
#include "tools/qempack/shown_text.h"
#include "tools/qempack/target_folder.h"
#include "tools/splash/splash.h"

namespace qempack {
namespace {

namespace fs = std::filesystem;

// Plain ASCII and 8 characters long, so it fits the panel's 10 without being cut.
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
    // A literal string has no escapes, so a single quote or a control character in the name forces
    // the basic form. \SHOW.EXE becomes '\SHOW.EXE', without doubled backslashes.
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
    // The account of the effective user comes first; USER is asked only when there is no such
    // entry. With neither, the name stays empty and the fallback below is used.
    if (const struct passwd* entry = getpwuid(geteuid()); entry && entry->pw_name) {
        user = entry->pw_name;
    } else if (const char* name = std::getenv("USER")) {
        user = name;
    }
    std::optional<std::string> glyphs = GlyphsFromUtf8(user);
    if (!glyphs || glyphs->empty()) return std::string(kFallbackReleaser);
    // Cut while in CP437, where one byte is one character. Cutting the UTF-8 text could split a
    // character and would count an accented letter twice.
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
        // The link itself is looked at, not what it points to, so a link to a program is no
        // candidate.
        const fs::file_status status = it->symlink_status(error);
        if (error) break;
        if (!fs::is_regular_file(status)) continue;
        constexpr auto kExecute =
            fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
        std::string extension = it->path().extension().string();
        // Lowered so that SHOW.EXE counts as well as show.exe. The parameter is unsigned char
        // because tolower is undefined for negative values.
        std::transform(extension.begin(), extension.end(), extension.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if ((status.permissions() & kExecute) != fs::perms::none || extension == ".exe" ||
            extension == ".com" || extension == ".bat") {
            names.push_back(it->path().filename().string());
        }
    }
    // Directory order is arbitrary; sorting gives the same list on each run and settles which
    // names a cut list shows.
    std::sort(names.begin(), names.end());
    std::vector<std::string> candidates;
    for (const std::string& name : names) {
        const std::optional<std::string> cp437 = NameFromUtf8(name);
        // The target's rules decide here, so a long name may be offered for one target and dropped
        // for another. The test for a missing conversion must come first, as the others read the
        // converted name.
        if (!cp437 || cp437->back() == '_' || !NameProblem(*cp437, target).empty()) {
            continue;
        }
        // The added 1 is the leading backslash. The length is that of the CP437 form, where an
        // accented letter is one byte, though the candidate itself is kept in UTF-8.
        if (cp437->size() + 1 > size_t{package_format::kViewerCapacity}) continue;
        candidates.push_back("\\" + name);
    }
    return candidates;
}

// The names below `dir` that a dos release could not install as they are.
size_t UnDosNamesIn(const fs::path& dir) {
    size_t count = 0;
    std::error_code error;
    // Folders that may not be opened are passed over, so the count can be lower than the true one.
    // Links to folders are not entered.
    for (fs::recursive_directory_iterator
             it(dir, fs::directory_options::skip_permission_denied, error),
         end;
         !error && it != end; it.increment(error)) {
        const fs::file_status status = it->symlink_status(error);
        if (error) break;
        if (!fs::is_regular_file(status) && !fs::is_directory(status)) continue;
        // Folders count as well as files, and a name is counted again in each folder where it
        // occurs.
        if (!KeepsDosName(it->path().filename().string(), fs::is_directory(status))) ++count;
    }
    return count;
}

// Whether `text` is well-formed UTF-8, which a TOML string must be.
bool WellFormedUtf8(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const size_t length = lead < 0x80           ? 1
                              : (lead >> 5) == 0x6  ? 2
                              : (lead >> 4) == 0xE  ? 3
                              : (lead >> 3) == 0x1E ? 4
                                                    : 0;
        if (length == 0 || i + length > text.size()) return false;
        for (size_t k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        }
        i += length;
    }
    return true;
}

// The exclude list of the tree: each path left out with why, on a line
// of its own, so that a release-maker who renames one can drop its line.
std::string ExcludeLines(const std::vector<StarterFacts::LeftOut>& leftOut) {
    if (leftOut.empty()) {
        return "# exclude = [\"*.o\", \".git\"]   # shell patterns: a name at any depth, a path, "
               "or /path from the top\n";
    }
    std::string lines = fmt::format(
        "# Left out by `qempack init`, since the build refuses {} as {} stand{}:\n"
        "exclude = [\n",
        leftOut.size() == 1 ? "it" : "them", leftOut.size() == 1 ? "it" : "they",
        leftOut.size() == 1 ? "s" : "");
    for (const StarterFacts::LeftOut& out : leftOut) {
        lines += fmt::format("    {},  # {}\n", TomlString(ExcludePatternOf(out.path)),
                             ShownText(out.why));
    }
    return lines + "]\n";
}

// The candidates as a list for a comment or a message; a long one is cut,
// since the maker needs examples, not an inventory.
std::string CandidateList(const std::vector<std::string>& candidates, bool forToml) {
    constexpr size_t kShown = 8;
    std::string list;
    for (size_t i = 0; i < candidates.size() && i < kShown; ++i) {
        if (i > 0) list += ", ";
        // For the manifest the names are quoted as TOML, ready to be copied behind `viewer =`; for
        // the terminal they go through ShownPath.
        list += forToml ? TomlName(candidates[i]) : ShownPath(candidates[i]);
    }
    // Eleven candidates give eight names and "and 3 more".
    if (candidates.size() > kShown) list += fmt::format(" and {} more", candidates.size() - kShown);
    return list;
}

// The release's name: its folder's, cut to what qempack's picture shows,
// a character CP437 lacks shown as '?'.
std::string TitleOf(const fs::path& tree) {
    // The cut is made on CP437 glyphs before the text goes back to UTF-8. The folder must come
    // without a trailing separator, as AbsoluteFolder gives it, or its last component would be
    // empty.
    return GlyphsToUtf8(TitleGlyphsOf(tree.filename().string(), splash::kTitleCapacity));
}

// The folder as the manifest names it: relative to the manifest's folder
// when it lies there or below, so that the two move together; otherwise
// absolute, since a path that climbs out breaks as soon as the manifest
// moves.
std::string SourceFor(const fs::path& tree, const fs::path& manifestFolder) {
    // Purely textual, so both paths must be absolute and normalized. For /work/rel, a manifest in
    // /work gives "rel" and one in /work/rel gives "."; one in /work/out gives "../rel", and the
    // absolute path is taken.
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
    // "rel/" and "." normalize to a path with an empty last component, and its parent is then the
    // folder itself. The root has no relative part and stays "/".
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
    // Neither target holds links: each is packed as what it points to.
    const std::string links =
        facts.target == Target::kHost
            ? ""
            : fmt::format(
                  "links  = \"follow\"             # a {} release holds no links: each is "
                  "packed as what it points to\n",
                  TargetName(facts.target));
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
        "{links}"
        "{dosNames}"
        "{exclude}",
        fmt::arg("source", TomlString(facts.source)), fmt::arg("manifest", facts.manifest),
        fmt::arg("releaser", TomlString(facts.releaser)), fmt::arg("date", date),
        fmt::arg("time", time), fmt::arg("viewer", viewer),
        fmt::arg("title", TomlString(facts.title)), fmt::arg("installer", installer),
        fmt::arg("target", target),
        fmt::arg("compression", fmt::format("\"{}\"", CompressionName(compression))),
        fmt::arg("dosNames", dosNames), fmt::arg("links", links),
        fmt::arg("exclude", ExcludeLines(facts.leftOut)));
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
    if (facts.target != Target::kHost) {
        names += fmt::format(
            "  links:  a {} release holds no links: links = \"follow\" packs each as what it "
            "points to\n",
            TargetName(facts.target));
    }
    if (!facts.leftOut.empty()) {
        constexpr size_t kShown = 8;
        names += fmt::format(
            "  left out: {} {} the build refuses as {} stand{} (in the manifest's exclude, each "
            "with why):\n",
            facts.leftOut.size(), facts.leftOut.size() == 1 ? "path" : "paths",
            facts.leftOut.size() == 1 ? "it" : "they", facts.leftOut.size() == 1 ? "s" : "");
        for (size_t i = 0; i < facts.leftOut.size() && i < kShown; ++i) {
            names += fmt::format("    {}: {}\n", ShownPath(facts.leftOut[i].path),
                                 ShownText(facts.leftOut[i].why));
        }
        if (facts.leftOut.size() > kShown) {
            names += fmt::format("    and {} more\n", facts.leftOut.size() - kShown);
        }
    }
    if (!facts.unresolved.empty()) {
        std::string refused;
        for (const std::string& problem : facts.unresolved) refused += "\n" + problem;
        return fmt::format(
            "wrote {} for the folder {}, but the build refuses the release as a whole, which no "
            "exclude ends:{}",
            shownManifest, shownTree, refused);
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

std::string ExcludePatternOf(std::string_view path) {
    std::string pattern = "/";
    // A byte of a name that is not UTF-8 cannot stand in the manifest's
    // text: '?' takes its place, matching it and only one byte.
    const bool wellFormed = WellFormedUtf8(path);
    for (char c : path) {
        if (c == '*' || c == '?' || c == '[' || c == '\\') pattern += '\\';
        pattern += !wellFormed && static_cast<unsigned char>(c) >= 0x80 ? '?' : c;
    }
    return pattern;
}

namespace {

// How many files, folders and links `path` holds, itself included.
size_t EntriesAt(const fs::path& path) {
    size_t count = 1;
    std::error_code error;
    if (!fs::is_directory(fs::symlink_status(path, error))) return count;
    for (fs::recursive_directory_iterator
             it(path, fs::directory_options::skip_permission_denied, error),
         end;
         !error && it != end; it.increment(error)) {
        ++count;
    }
    return count;
}

// What `build` checks once the release is planned: that the target's
// installer has room for its entries. A target folder that cannot be found
// is left to the build to tell.
void CheckRoom(StarterFacts& facts, const fs::path& manifest) {
    std::optional<TargetFolder> target;
    try {
        target = ReadTargetFolder(FindTargetFolder(facts.target, std::nullopt));
    } catch (const Failure&) {
        return;
    }
    try {
        CheckEntryRoom(PlanRelease(ParseManifest(StarterManifest(facts), manifest)), *target);
    } catch (const Failure& e) {
        facts.unresolved.push_back(e.what());
    }
}

// Plans the starter manifest as `build` plans it, and leaves out each path
// of the tree the plan refuses by itself, until none is left: leaving one
// out can refuse another (a link to it), so the plan runs again each time.
// What the plan refuses then is the release's as a whole.
void LeaveOutWhatTheBuildRefuses(StarterFacts& facts, const fs::path& manifest,
                                 const fs::path& tree) {
    constexpr int kMostRounds = 64;
    for (int round = 1;; ++round) {
        Problems problems;
        std::optional<Manifest> read = ParseManifest(StarterManifest(facts), manifest, problems);
        Problems found =
            read ? PlanProblems(std::move(*read), std::move(problems)) : std::move(problems);
        if (found.Empty()) {
            CheckRoom(facts, manifest);
            break;
        }
        bool more = false;
        for (const PathProblem& problem : found.PathProblems()) {
            // Of two names the installer takes for one, the one that holds
            // less goes.
            const bool otherGoes =
                !problem.other.empty() && EntriesAt(problem.other) < EntriesAt(problem.path);
            const fs::path& goes = otherGoes ? problem.other : problem.path;
            const std::string path = goes.lexically_relative(tree).generic_string();
            if (path.empty() || path == "." || path.starts_with("..")) continue;
            const bool known =
                std::any_of(facts.leftOut.begin(), facts.leftOut.end(),
                            [&path](const StarterFacts::LeftOut& out) { return out.path == path; });
            if (known) continue;
            std::string why = problem.why;
            if (otherGoes) {
                why = fmt::format(
                    "differs only in case from {} beside it, which holds more, and "
                    "the installer takes the two for one name",
                    ShownPath(problem.path.filename().string()));
            }
            facts.leftOut.push_back(StarterFacts::LeftOut{path, std::move(why)});
            more = true;
        }
        if (!more || round == kMostRounds) {
            facts.unresolved = found.Messages();
            break;
        }
    }
    // What lies in a folder left out goes with it: only the folder is told.
    std::vector<StarterFacts::LeftOut> told;
    for (const StarterFacts::LeftOut& out : facts.leftOut) {
        const bool inside = std::any_of(facts.leftOut.begin(), facts.leftOut.end(),
                                        [&out](const StarterFacts::LeftOut& folder) {
                                            return out.path.size() > folder.path.size() &&
                                                   out.path.starts_with(folder.path) &&
                                                   out.path[folder.path.size()] == '/';
                                        });
        if (!inside) told.push_back(out);
    }
    std::sort(told.begin(), told.end(),
              [](const StarterFacts::LeftOut& a, const StarterFacts::LeftOut& b) {
                  return a.path < b.path;
              });
    facts.leftOut = std::move(told);
}

}  // namespace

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
                       {}};
    localtime_r(&now, &facts.now);
    LeaveOutWhatTheBuildRefuses(facts, fs::absolute(out).lexically_normal(), tree);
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
    const std::string summary =
        StarterSummary(ShownPath(out.string()), ShownPath(tree.string()), facts);
    if (!facts.unresolved.empty()) throw Failure(summary);
    return summary;
}

}  // namespace qempack
