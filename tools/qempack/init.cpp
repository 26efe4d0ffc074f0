#include "tools/qempack/init.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "installer/package_format.h"
#include "tools/qempack/cp437_text.h"
#include "tools/qempack/entry_names.h"
#include "tools/qempack/failure.h"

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

// The first program at the folder's top (by name): a regular file that
// someone may execute, whose name the installer can create.
std::optional<std::string> ViewerIn(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
        const fs::file_status status = it->symlink_status(error);
        if (error) break;
        constexpr auto kExecute =
            fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
        if (fs::is_regular_file(status) && (status.permissions() & kExecute) != fs::perms::none) {
            names.push_back(it->path().filename().string());
        }
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const std::optional<std::string> cp437 = NameFromUtf8(name);
        if (!cp437 || cp437->back() == '_' || !NameProblem(*cp437, Target::kHost).empty()) {
            continue;
        }
        if (cp437->size() + 1 > size_t{package_format::kViewerCapacity}) continue;
        return "\\" + name;
    }
    return std::nullopt;
}

}  // namespace

std::string StarterManifest(const StarterFacts& facts) {
    char date[16];
    char time[16];
    std::strftime(date, sizeof date, "%d-%m-%y", &facts.now);
    std::strftime(time, sizeof time, "%H:%M", &facts.now);
    const std::string viewer =
        facts.viewer
            ? fmt::format("viewer   = {:<18} # run at the end, relative to the destination\n",
                          TomlName(*facts.viewer))
            : std::string(
                  "# viewer = '\\SHOW.EXE'        # a program of the release, run at the "
                  "end\n");
    return fmt::format(
        "# A release of the folder {source}, written by `qempack init`. Build it with\n"
        "#     qempack build {manifest} -o install.run\n"
        "# and `qempack list install.run` shows what the installer will do.\n"
        "\n"
        "target   = \"host\"             # \"host\" (a Linux terminal) or \"dos\" (8.3 names)\n"
        "releaser = {releaser:<18} # 1 to 10 characters, shown on the release panel\n"
        "date     = \"{date}\"         # shown as it stands (up to 15 characters)\n"
        "time     = \"{time}\"            # shown as it stands (up to 15 characters)\n"
        "{viewer}"
        "# title  = \"My Release\"       # on qempack's own screen (default: this folder's name)\n"
        "# splash = \"background.ans\"   # your own 80x25 ANSI screen in its place\n"
        "\n"
        "[[entry]]\n"
        "kind   = \"tree\"               # the whole folder: its files, then its subfolders\n"
        "source = {source:<20} # relative to this manifest's folder\n"
        "# name    = \"RELEASE\"         # a directory below the destination to put it in\n"
        "# exclude = [\"*.o\", \".git\"]   # shell patterns: a name at any depth, or a path\n",
        fmt::arg("source", TomlString(facts.source)), fmt::arg("manifest", facts.manifest),
        fmt::arg("releaser", TomlString(facts.releaser)), fmt::arg("date", date),
        fmt::arg("time", time), fmt::arg("viewer", viewer));
}

void WriteStarterManifest(const fs::path& dir, const fs::path& out) {
    std::error_code error;
    if (!fs::is_directory(dir, error)) {
        throw Failure(fmt::format("{}: {}", ShownPath(dir.string()),
                                  fs::exists(dir, error) ? "is not a folder" : "no such folder"));
    }
    const fs::path folder = fs::absolute(out).lexically_normal().parent_path();
    fs::path source = fs::absolute(dir).lexically_normal().lexically_relative(folder);
    if (source.empty()) source = fs::absolute(dir).lexically_normal();
    std::string sourceText = source.string();
    while (sourceText.size() > 1 && sourceText.back() == '/') sourceText.pop_back();

    const std::time_t now = std::time(nullptr);
    StarterFacts facts{
        ShownPath(out.filename().string()), sourceText, ReleaserOfUser(), {}, ViewerIn(dir)};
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
}

}  // namespace qempack
