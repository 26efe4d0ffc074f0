#include "tools/qempack/dos_short_names.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <numeric>
#include <optional>
#include <set>

#include "tools/qempack/cp437_text.h"
#include "tools/qempack/entry_names.h"

namespace qempack {
namespace {

constexpr size_t kBaseLength = 8;
constexpr size_t kExtensionLength = 3;

// The name's characters as a DOS name may hold them: one byte per
// character, a character outside ASCII (a UTF-8 sequence, or a stray byte
// of a broken one) standing as '_'. Spaces and dots stay for the split.
std::string DosCharacters(std::string_view utf8) {
    std::string out;
    for (const char c : utf8) {
        const auto code = static_cast<uint8_t>(c);
        if (code >= 0x80) {
            // One '_' per character: continuation bytes add none.
            if ((code & 0xC0) != 0x80) out += '_';
        } else if (c == ' ' || c == '.') {
            out += c;
        } else if (DosRefusesCharacter(code)) {
            out += '_';
        } else {
            out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
        }
    }
    return out;
}

std::string WithoutSpacesAndDots(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c != ' ' && c != '.') out += c;
    }
    return out;
}

struct Basis {
    std::string base;
    std::string extension;  // empty: none
};

Basis BasisOf(std::string_view utf8) {
    std::string characters = DosCharacters(utf8);
    characters.erase(0, characters.find_first_not_of('.'));
    const size_t dot = characters.rfind('.');
    Basis basis;
    if (dot == std::string::npos) {
        basis.base = WithoutSpacesAndDots(characters);
    } else {
        basis.base = WithoutSpacesAndDots(std::string_view(characters).substr(0, dot));
        basis.extension = WithoutSpacesAndDots(std::string_view(characters).substr(dot + 1));
    }
    if (basis.extension.size() > kExtensionLength) basis.extension.resize(kExtensionLength);
    // A file whose name ends in '_' would be decoded from word form.
    while (!basis.extension.empty() && basis.extension.back() == '_') basis.extension.pop_back();
    if (basis.base.empty()) basis.base.push_back('_');
    return basis;
}

// How much of the base stands before a tail of `tailLength` characters.
size_t KeptOfBase(size_t tailLength) {
    return kBaseLength - std::min(tailLength, kBaseLength - 1);
}

std::string Numbered(const Basis& basis, unsigned number) {
    const std::string tail = fmt::format("~{}", number);
    std::string name = basis.base.substr(0, KeptOfBase(tail.size()));
    name += tail;
    if (!basis.extension.empty()) {
        name += '.';
        name += basis.extension;
    }
    return name;
}

// Rule 3, the smallest free number. Names whose bases agree as far as a
// tail leaves of them try the same names, so for each such prefix (and
// tail length, and extension) the numbers found taken are kept: a folder
// of thousands of names alike is not searched from ~1 for each.
class Numbering {
  public:
    explicit Numbering(std::set<std::string>& taken) : taken_(taken) {}

    std::string Take(const Basis& basis) {
        unsigned number = 1;
        unsigned longer = 10;  // the first number with a longer tail
        for (size_t tail = 2;; ++tail, longer *= 10) {
            const std::string key = fmt::format(
                "{}.{}.{}", tail, basis.base.substr(0, KeptOfBase(tail)), basis.extension);
            unsigned& next = next_.try_emplace(key, number).first->second;
            number = std::max(number, next);
            while (number < longer && taken_.contains(Numbered(basis, number))) ++number;
            next = number;
            if (number < longer) break;
        }
        std::string name = Numbered(basis, number);
        taken_.insert(name);
        return name;
    }

  private:
    std::set<std::string>& taken_;
    std::map<std::string, unsigned> next_;
};

}  // namespace

bool KeepsDosName(std::string_view utf8, bool directory) {
    const std::optional<std::string> cp437 = NameFromUtf8(utf8);
    if (!cp437) return false;
    const std::string folded = FoldedName(*cp437);
    if (!directory && !folded.empty() && folded.back() == '_') return false;
    return NameProblem(folded, Target::kDos).empty();
}

std::vector<std::string> DosNamesOf(const std::vector<DiskName>& siblings) {
    std::vector<size_t> order(siblings.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::sort(order.begin(), order.end(),
              [&](size_t a, size_t b) { return siblings[a].utf8 < siblings[b].utf8; });
    std::vector<std::string> names(siblings.size());
    std::vector<bool> named(siblings.size(), false);
    std::set<std::string> taken;  // upper-cased; every name here is
    for (const size_t i : order) {
        if (!KeepsDosName(siblings[i].utf8, siblings[i].directory)) continue;
        std::string folded = FoldedName(*NameFromUtf8(siblings[i].utf8));
        if (!taken.insert(folded).second) continue;
        names[i] = std::move(folded);
        named[i] = true;
    }
    Numbering numbering(taken);
    for (const size_t i : order) {
        if (!named[i]) names[i] = numbering.Take(BasisOf(siblings[i].utf8));
    }
    return names;
}

}  // namespace qempack
