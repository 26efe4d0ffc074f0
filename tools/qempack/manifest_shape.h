// Limits on a manifest's shape, checked before the TOML parser sees it. The
// parser descends once per part of a dotted key ("a.b.c") and per table or
// list opened inside another, and a few hundred kilobytes of "a.a.a..." run
// it out of stack. No manifest needs more than a handful of levels.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qempack {

// A package table holds at most 65535 entries; written out one entry a few
// lines each, with long names and sources, that stays well below this.
inline constexpr size_t kLargestManifest = 32 << 20;
// Key parts, tables and lists, counted together from the top.
inline constexpr int kDeepestManifestNesting = 64;

struct ShapeProblem {
    int line;
    std::string message;
};

// Scans `text` as TOML's lexer would, outside strings and comments, for
// keys and values nested deeper than kDeepestManifestNesting.
std::optional<ShapeProblem> ManifestShapeProblem(std::string_view text);

}  // namespace qempack
