// The text of a link an installer makes: the form it is stored in, and how
// a tree's link on disk is brought to it. The form is the one the host
// installer insists on: any number of ".." steps first, then plain names,
// parts separated by '/', no "." or empty part and no '\', and no more steps
// than the link lies directories deep below the destination. A link of
// that form, made where its directory really is, leads to the destination
// or below it whatever other links of the release lie on its way.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace qempack {

// Why `text` (CP437) cannot be the text of a link `depth` directories below
// the destination; empty when it can.
std::string LinkTextProblem(std::string_view text, size_t depth);

// The stored form of the link at `link`, found `relative` (UTF-8, '/'
// between parts, its own name last) below the tree's folder `top`, whose
// text, as the walk read it, is `text`: its target as a path from the
// link's folder, with an absolute target that
// lies in the tree made relative. `problem` tells, when there is no such
// form, why the link cannot be kept: it leaves the tree, leads nowhere (a
// dangling link), to something exclude leaves out, or to its own folder.
struct KeptLink {
    std::string text;  // CP437
    std::string problem;
};
// `exact`: the text in the bytes of the tree's own names (a host release
// that records them), not in CP437.
KeptLink KeptLinkText(const std::filesystem::path& top, const std::filesystem::path& link,
                      const std::string& relative, const std::string& text,
                      const std::vector<std::string>& exclude, bool exact = false);

}  // namespace qempack
