#include "tools/qempack/manifest_shape.h"

#include <fmt/format.h>

#include <vector>

namespace qempack {
namespace {

// Where the string that opens at `at` ends (one past its closing quote),
// with the line ends inside it counted. A basic string ("...") has escapes, a
// literal one ('...') none, and either may be tripled to run over lines. A
// string left open at its line's end stops there: the parser reports it.
size_t StringEnd(std::string_view text, size_t at, int& line) {
    const char quote = text[at];
    const std::string_view tripled = quote == '"' ? "\"\"\"" : "'''";
    const bool triple = text.substr(at, 3) == tripled;
    const std::string_view closing = triple ? tripled : tripled.substr(0, 1);
    at += closing.size();
    while (at < text.size()) {
        if (text[at] == '\\' && quote == '"') {
            if (at + 1 < text.size() && text[at + 1] == '\n') ++line;
            at += 2;
        } else if (text[at] == '\n') {
            if (!triple) return at;
            ++line;
            ++at;
        } else if (text.substr(at, closing.size()) == closing) {
            at += closing.size();
            // """a"""" ends in a quote: up to two more belong to the string.
            for (int more = 0; triple && more < 2 && at < text.size() && text[at] == quote;
                 ++more) {
                ++at;
            }
            return at;
        } else {
            ++at;
        }
    }
    return at;
}

}  // namespace

std::optional<ShapeProblem> ManifestShapeProblem(std::string_view text) {
    int line = 1;
    // Depth of the tables and lists open here, each counted with the key
    // parts that led to it, about as deep as the parser descends.
    int depth = 0;
    std::vector<int> opened;
    int keyParts = 0;  // dots of a key before its '=', carried into its value
    int dots = 0;      // dots since the last separator
    const auto tooDeep = [&](int reached) -> std::optional<ShapeProblem> {
        if (reached <= kDeepestManifestNesting) return std::nullopt;
        return ShapeProblem{line, fmt::format("keys, tables and lists nest more than {} deep here; "
                                              "a manifest needs only a few levels",
                                              kDeepestManifestNesting)};
    };
    for (size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        if (c == '"' || c == '\'') {
            at = StringEnd(text, at, line) - 1;
            continue;
        }
        switch (c) {
            case '#':
                while (at + 1 < text.size() && text[at + 1] != '\n') ++at;
                break;
            case '\n':
                ++line;
                [[fallthrough]];
            case ',':
                keyParts = dots = 0;
                break;
            case '=':
                keyParts += dots;
                dots = 0;
                break;
            case '.':
                ++dots;
                if (auto problem = tooDeep(depth + keyParts + dots + 1)) return problem;
                break;
            case '[':
            case '{':
                opened.push_back(keyParts + dots + 1);
                depth += opened.back();
                keyParts = dots = 0;
                if (auto problem = tooDeep(depth)) return problem;
                break;
            case ']':
            case '}':
                if (!opened.empty()) {
                    depth -= opened.back();
                    opened.pop_back();
                }
                keyParts = dots = 0;
                break;
            default:
                break;
        }
    }
    return std::nullopt;
}

}  // namespace qempack
