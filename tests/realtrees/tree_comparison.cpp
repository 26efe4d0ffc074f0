/*
 * Reads the source tree and the installed tree into two maps keyed by path relative to each root,
 * then compares the maps in two passes. The first pass looks up each source path among the
 * installed ones and checks kind, then link target or mode, time and content. The second finds
 * installed paths the source lacks. Map order keeps the report sorted by path within each pass.
 */
#include "tests/realtrees/tree_comparison.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

namespace realtrees {
namespace {

namespace fs = std::filesystem;

struct Seen {
    struct stat st;
    std::string target;  // a link's
};

std::map<std::string, Seen> Walk(const fs::path& root) {
    std::map<std::string, Seen> all;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        Seen seen{};
        lstat(it->path().c_str(), &seen.st);
        if (S_ISLNK(seen.st.st_mode)) {
            char target[4096];
            const ssize_t n = readlink(it->path().c_str(), target, sizeof target);
            // readlink writes no terminating null, so the length has to come from its result.
            if (n > 0) seen.target.assign(target, static_cast<size_t>(n));
        }
        all.emplace(fs::relative(it->path(), root).string(), seen);
    }
    return all;
}

std::string Bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

// Matches whole paths only: "docs" does not cover "docs/a.txt", which needs an entry of its own.
bool LeftOut(const std::string& path, const Expectation& expectation) {
    return std::any_of(expectation.left_out.begin(), expectation.left_out.end(),
                       [&](const std::string& out) { return path == out; });
}

std::string Octal(mode_t mode) {
    std::ostringstream text;
    text << std::oct << (mode & 07777);
    return text.str();
}

}  // namespace

std::vector<std::string> TreeDifferences(const fs::path& source, const fs::path& installed,
                                         const Expectation& expectation, size_t most) {
    std::vector<std::string> differences;
    size_t more = 0;
    const auto differ = [&](const std::string& line) {
        if (differences.size() < most) {
            differences.push_back(line);
        } else {
            ++more;
        }
    };
    const std::map<std::string, Seen> from = Walk(source);
    const std::map<std::string, Seen> to = Walk(installed);
    for (const auto& [path, seen] : from) {
        if (LeftOut(path, expectation)) continue;
        const auto it = to.find(path);
        if (it == to.end()) {
            differ(path + ": not installed");
            continue;
        }
        const struct stat& a = seen.st;
        const struct stat& b = it->second.st;
        if ((a.st_mode & S_IFMT) != (b.st_mode & S_IFMT)) {
            differ(path + ": installed as another kind of entry");
            // One line is enough here, as the checks below presume entries of the same kind.
            continue;
        }
        if (S_ISLNK(a.st_mode)) {
            if (seen.target != it->second.target) {
                differ(path + ": a link to " + it->second.target + ", not " + seen.target);
            }
            continue;
        }
        // For directories and other special entries, presence and kind are all that is compared.
        if (!S_ISREG(a.st_mode)) continue;
        const bool executable = (a.st_mode & 0111) != 0;
        // Any one execute bit in the source makes it an executable. With umask 027, 0755 becomes
        // 0750 and 0644 becomes 0640.
        const mode_t mode = (executable ? 0755 : 0644) & ~expectation.umask;
        if ((b.st_mode & 07777) != mode) {
            differ(path + ": mode " + Octal(b.st_mode) + ", not " + Octal(mode));
        }
        if (a.st_mtim.tv_sec != b.st_mtim.tv_sec) {
            differ(path + ": time " + std::to_string(b.st_mtim.tv_sec) + ", not " +
                   std::to_string(a.st_mtim.tv_sec));
        }
        // The size test comes first, so files of unequal length are not read.
        if (a.st_size != b.st_size || Bytes(source / path) != Bytes(installed / path)) {
            differ(path + ": other bytes");
        }
    }
    for (const auto& [path, seen] : to) {
        if (from.count(path) == 0) differ(path + ": installed but not in the release");
    }
    // With `most` at 20 and 23 differences, the result has 21 lines, the last being "and 3 more".
    if (more > 0) differences.push_back("and " + std::to_string(more) + " more");
    return differences;
}

}  // namespace realtrees
