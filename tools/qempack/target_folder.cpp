/*
 * Locates a target's folder and reads the description in it into a TargetFolder. A line is a key
 * followed by values, split at white space; link and decoder_memory may be repeated and add up,
 * while for the other keys the last line wins. Problems in a line are thrown with its number, and
 * the required settings are checked once the whole file is read. FindTargetFolder tests only that
 * the description exists, not what it says.
 */
#include "tools/qempack/target_folder.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tools/qempack/failure.h"

namespace qempack {
namespace {

namespace fs = std::filesystem;

constexpr const char* kTargetFile = "target.txt";

// There is no quoting, so a single word of a link command cannot contain a space.
std::vector<std::string> Words(const std::string& line) {
    std::vector<std::string> words;
    std::istringstream in(line);
    std::string word;
    while (in >> word) words.push_back(word);
    return words;
}

// Gives an empty path, not a failure, when the link cannot be read.
fs::path OwnDirectory() {
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    return error ? fs::path() : self.parent_path();
}

}  // namespace

TargetFolder ReadTargetFolder(const fs::path& dir) {
    const fs::path file = dir / kTargetFile;
    std::ifstream in(file);
    if (!in) throw Failure(fmt::format("{}: cannot read the target description", file.string()));
    TargetFolder folder;
    folder.dir = dir;
    std::string line;
    int number = 0;
    // Captures `number` by reference, so a message carries the line being read when it is thrown.
    const auto problem = [&](std::string_view message) {
        return Failure(fmt::format("{}:{}: {}", file.string(), number, message));
    };
    while (std::getline(in, line)) {
        ++number;
        std::vector<std::string> words = Words(line);
        // A '#' starts a comment only as the first character of a line's first word; further along
        // it is part of a value.
        if (words.empty() || words[0].starts_with('#')) continue;
        const std::string key = words[0];
        words.erase(words.begin());
        if (key == "link") {
            if (words.empty()) throw problem("a link line needs a command");
            // Link commands keep the order of their lines. Moving from `words` is fine because
            // each line makes its own.
            folder.linkCommands.push_back(std::move(words));
            continue;
        }
        if (key == "decoder_memory") {
            char* end = nullptr;
            const unsigned long long bytes =
                words.size() == 2 ? std::strtoull(words[1].c_str(), &end, 10) : 0;
            // The count is tested first because `end` is still null when it is not 2. strtoull
            // stops at the first character that is no digit, so "12k" leaves `end` at 'k' and is
            // refused.
            if (words.size() != 2 || words[1].empty() || *end != '\0') {
                throw problem("decoder_memory takes a method and a number of bytes");
            }
            folder.decoderMemory.emplace_back(words[0], bytes);
            continue;
        }
        static constexpr std::string_view kKeys[] = {"objcopy", "objformat", "objarch", "pad",
                                                     "block_limit"};
        // Tested before the number of values, so that a misspelt key is reported as unknown
        // however many follow it. A new key with one value needs an entry here and a branch below;
        // with the entry alone it would be accepted and ignored.
        if (std::find(std::begin(kKeys), std::end(kKeys), key) == std::end(kKeys)) {
            throw problem(fmt::format("unknown setting '{}'", key));
        }
        if (words.size() != 1) throw problem(fmt::format("{} takes one value", key));
        const std::string& value = words[0];
        if (key == "objcopy") {
            folder.objcopy = value;
        } else if (key == "objformat") {
            folder.objformat = value;
        } else if (key == "objarch") {
            folder.objarch = value;
        } else if (key == "pad") {
            if (value == "zeros") {
                folder.padding = Padding::kZeros;
            } else if (value == "link") {
                folder.padding = Padding::kLink;
            } else {
                throw problem(fmt::format("pad must be zeros or link, not {}", value));
            }
        } else if (key == "block_limit") {
            char* end = nullptr;
            const unsigned long long limit = std::strtoull(value.c_str(), &end, 10);
            if (value.empty() || *end != '\0') throw problem("block_limit must be a number");
            folder.blockLimit = limit;
        }
    }
    // The remaining settings are optional and keep what TargetFolder starts with. No line is at
    // fault for an absent setting, so the message names only the file.
    if (folder.objformat.empty() || folder.objarch.empty() || folder.linkCommands.empty()) {
        throw Failure(
            fmt::format("{}: needs objformat, objarch and at least one link line", file.string()));
    }
    return folder;
}

fs::path FindTargetFolder(Target target, const std::optional<fs::path>& libDir) {
    return FindTargetFolder(TargetName(target), libDir);
}

fs::path FindTargetFolder(std::string_view folder, const std::optional<fs::path>& libDir) {
    const std::string name(folder);
    std::vector<fs::path> candidates;
    // The first source given is the only one searched: with `libDir` set, neither the environment
    // nor the program's own folder is tried as a fallback. An empty QEMPACK_LIB_DIR counts as
    // unset.
    if (libDir) {
        candidates.push_back(*libDir / name);
    } else if (const char* env = std::getenv("QEMPACK_LIB_DIR"); env && *env) {
        candidates.push_back(fs::path(env) / name);
    } else {
        const fs::path own = OwnDirectory();
        candidates.push_back(own / "lib" / "qempack" / name);
        // For a program in /opt/q/bin and the target "dos" this is /opt/q/lib/qempack/dos; the
        // ".." is resolved in the text alone, without looking at the disk.
        candidates.push_back((own / ".." / "lib" / "qempack" / name).lexically_normal());
    }
    std::string looked;
    for (const fs::path& dir : candidates) {
        std::error_code error;
        // With the error_code form, a candidate that cannot be examined is passed over and listed
        // in the message instead of ending the search.
        if (fs::is_regular_file(dir / kTargetFile, error)) return dir;
        looked += (looked.empty() ? "" : ", ") + dir.string();
    }
    throw Failure(
        fmt::format("no {} target folder with a {} (looked in {}); give one with "
                    "--lib-dir or QEMPACK_LIB_DIR",
                    name, kTargetFile, looked));
}

}  // namespace qempack
