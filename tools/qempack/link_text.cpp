#include "tools/qempack/link_text.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "installer/package_format.h"
#include "tools/qempack/cp437_text.h"
#include "tools/qempack/tree_entries.h"

namespace qempack {
namespace {

namespace fs = std::filesystem;

// Keeps empty parts, since LinkTextProblem must see them: "a//b" gives "a", "" and "b". The loop
// runs one step past the last character to add the final part, so even an empty text gives one
// part and the pop_back in KeptLinkText has something to remove.
std::vector<std::string> Split(std::string_view text) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '/') {
            parts.emplace_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    return parts;
}

std::string Joined(const std::vector<std::string>& parts, size_t from = 0) {
    std::string out;
    for (size_t i = from; i < parts.size(); ++i) out += (out.empty() ? "" : "/") + parts[i];
    return out;
}

// The parts of a path below `top`, when it lies there.
std::optional<std::vector<std::string>> PartsBelow(const fs::path& path, const fs::path& top) {
    // Compares the paths as text, without touching the disk. Equal paths give ".", which ends as
    // an empty list and not as a refusal.
    const fs::path relative = path.lexically_relative(top);
    if (relative.empty()) return std::nullopt;
    std::vector<std::string> parts;
    for (const fs::path& part : relative) {
        if (part == "..") return std::nullopt;
        if (part != "." && !part.empty()) parts.push_back(part.string());
    }
    return parts;
}

bool Below(const fs::path& path, const fs::path& top) {
    return PartsBelow(path, top).has_value();
}

}  // namespace

std::string LinkTextProblem(std::string_view text, size_t depth) {
    if (text.empty()) return "is empty";
    if (text.size() > package_format::kLinkTargetCapacity) {
        return fmt::format("is longer than the {} characters a link's text may have",
                           package_format::kLinkTargetCapacity);
    }
    if (text.front() == '/') return "is absolute";
    size_t steps = 0;
    bool named = false;
    for (const std::string& part : Split(text)) {
        if (part.empty() || part == ".") return "has an empty or \".\" part";
        if (part.find('\\') != std::string::npos || part.find('\0') != std::string::npos) {
            return "has a part holding '\\' or a NUL";
        }
        // With depth 1, "../a" passes, "../../a" fails at its second step, and "a/../b" fails
        // because a name came first: that name may itself be a link, and ".." would climb from
        // wherever it leads.
        if (part == "..") {
            if (named) return "goes up with \"..\" after a name";
            if (++steps > depth) {
                return fmt::format(
                    "goes up {} directories from a link {} below the destination", steps,
                    depth == 1 ? "1 directory" : fmt::format("{} directories", depth));
            }
        } else {
            named = true;
        }
    }
    return {};
}

KeptLink KeptLinkText(const fs::path& top, const fs::path& link, const std::string& relative,
                      const std::string& text, const std::vector<std::string>& exclude,
                      bool exact) {
    if (text.empty()) return {{}, "cannot be read"};
    std::error_code error;
    std::vector<std::string> folder = Split(relative);
    folder.pop_back();
    const fs::path canonicalTop = fs::canonical(top, error);
    if (error) return {{}, fmt::format("lies in a tree that cannot be read ({})", error.message())};

    // Where the target lies below the tree's top, read from the text alone.
    std::vector<std::string> target;
    if (!text.empty() && text.front() == '/') {
        const fs::path absolute = fs::path(text).lexically_normal();
        std::optional<std::vector<std::string>> below = PartsBelow(absolute, top);
        if (!below) below = PartsBelow(absolute, canonicalTop);
        if (!below) return {{}, "leaves the tree"};
        target = *below;
    } else {
        target = folder;
        for (const std::string& part : Split(text)) {
            if (part.empty() || part == ".") continue;
            if (part != "..") {
                target.push_back(part);
            } else if (target.empty()) {
                return {{}, "leaves the tree (its \"..\" climbs past the tree's top)"};
            } else {
                target.pop_back();
            }
        }
    }
    // What the system makes of the link must be what its text says: a link
    // on the way could lead elsewhere, and a ".." after it climb out of
    // wherever that is.
    const fs::path named = top / Joined(target);
    const fs::path reached = fs::canonical(link, error);
    if (error) return {{}, "leads nowhere (nothing is at its target)"};
    if (!Below(reached, canonicalTop)) return {{}, "leaves the tree through another link"};
    const fs::path read = fs::canonical(named, error);
    if (error || read != reached) {
        return {{},
                "goes up with \"..\" through another link, which an installed link would "
                "read otherwise"};
    }
    for (size_t i = 1; i <= target.size(); ++i) {
        std::vector<std::string> prefix(target.begin(), target.begin() + static_cast<long>(i));
        if (Excluded(exclude, Joined(prefix))) {
            return {{}, fmt::format("leads to {}, which exclude leaves out", Joined(prefix))};
        }
    }

    size_t common = 0;
    while (common < folder.size() && common < target.size() && folder[common] == target[common]) {
        ++common;
    }
    if (common == target.size() && common == folder.size()) {
        return {{}, "leads to the folder it lies in"};
    }
    std::vector<std::string> stored(folder.size() - common, "..");
    stored.insert(stored.end(), target.begin() + static_cast<long>(common), target.end());
    const std::optional<std::string> cp437 =
        exact ? std::optional<std::string>(Joined(stored)) : NameFromUtf8(Joined(stored));
    if (!cp437) return {{}, "has a character that CP437 lacks"};
    std::string problem = LinkTextProblem(*cp437, folder.size());
    if (!problem.empty()) return {{}, fmt::format("has a text that {}", problem)};
    return {*cp437, {}};
}

}  // namespace qempack
