#include "tools/qempack/entry_names.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "tools/qempack/cp437_text.h"
#include "tools/qempack/dosbox_names.h"

namespace qempack {
namespace {

constexpr std::array<std::string_view, 4> kDevices = {"CON", "PRN", "AUX", "NUL"};

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

bool IsLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// CP437's superscript two, which Windows takes for a port's digit.
constexpr char kSuperscriptTwo = static_cast<char>(0xFD);

// DOS and Windows take a device name with any extension ("CON.TXT") as the
// device.
std::string DeviceProblem(std::string_view name, Target target) {
    std::string base = FoldedName(name.substr(0, name.find('.')));
    while (!base.empty() && base.back() == ' ') base.pop_back();
    const std::string_view system = target == Target::kWindows ? "Windows" : "DOS";
    for (std::string_view device : kDevices) {
        if (base == device) return fmt::format("is the {} device name {}", system, device);
    }
    if (base.size() == 4 && (base.starts_with("COM") || base.starts_with("LPT"))) {
        if (base[3] >= '1' && base[3] <= '9') {
            return fmt::format("is the {} device name {}", system, base);
        }
        if (target == Target::kWindows && base[3] == kSuperscriptTwo) {
            return fmt::format("is the Windows device name {}2 (with a superscript 2)",
                               base.substr(0, 3));
        }
    }
    return {};
}

// Characters a Windows file name cannot hold, besides the separators, ':',
// the wildcards and the control codes, which every target refuses.
bool WindowsRefuses(uint8_t c) {
    static constexpr std::string_view kRefused = "<>\"|";
    return kRefused.find(static_cast<char>(c)) != std::string_view::npos;
}

std::string WindowsProblem(std::string_view name) {
    for (char c : name) {
        if (WindowsRefuses(static_cast<uint8_t>(c))) {
            return fmt::format("has '{}', which Windows names cannot hold", c);
        }
    }
    // Windows drops a trailing space or dot from every name it is given, so
    // such a name would be created as another.
    if (name.back() == ' ') return "ends in a space, which Windows drops from a name";
    if (name.back() == '.') return "ends in '.', which Windows drops from a name";
    return {};
}

// The letters of CP437 beyond ASCII that come in both cases, lower then
// upper; Windows matches names in any case of them as well.
constexpr std::array<std::pair<uint8_t, uint8_t>, 10> kCp437CasePairs = {{
    {0x87, 0x80},  // c cedilla
    {0x81, 0x9A},  // u diaeresis
    {0x82, 0x90},  // e acute
    {0x84, 0x8E},  // a diaeresis
    {0x86, 0x8F},  // a ring
    {0x91, 0x92},  // ae
    {0x94, 0x99},  // o diaeresis
    {0xA4, 0xA5},  // n tilde
    {0xE5, 0xE4},  // sigma
    {0xED, 0xE8},  // phi
}};

// Characters a DOS file name cannot hold, besides the separators, ':', the
// control codes and '.', which the 8.3 form governs.
bool DosRefuses(uint8_t c) {
    static constexpr std::string_view kRefused = "\"*+,;<=>?[]| ";
    return kRefused.find(static_cast<char>(c)) != std::string_view::npos;
}

std::string EightDotThreeProblem(std::string_view name) {
    const size_t dot = name.find('.');
    const std::string_view base = name.substr(0, dot);
    const std::string_view extension =
        dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
    if (base.empty() || base.size() > 8 || extension.find('.') != std::string_view::npos ||
        extension.size() > 3 || (dot != std::string_view::npos && extension.empty())) {
        return "is not a DOS 8.3 name (up to 8 characters, then '.' and up to 3)";
    }
    return {};
}

}  // namespace

bool DosRefusesCharacter(uint8_t c) {
    return c < 0x20 || c == 0x7F || c == '\\' || c == '/' || c == ':' || c == '*' || c == '?' ||
           DosRefuses(c);
}

std::string FoldedName(std::string_view name) {
    std::string folded(name);
    for (char& c : folded) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return folded;
}

std::string FoldedName(std::string_view name, Target target) {
    std::string folded = FoldedName(name);
    if (target != Target::kWindows) return folded;
    for (char& c : folded) {
        for (const auto& [lower, upper] : kCp437CasePairs) {
            if (static_cast<uint8_t>(c) == lower) c = static_cast<char>(upper);
        }
    }
    return folded;
}

std::string DecodedName(std::string_view storedName) {
    std::string decoded(storedName);
    if (!decoded.empty()) decoded.back() = 'C';
    return decoded;
}

std::string UnsafeNameProblem(std::string_view name) {
    if (name.empty()) return "is empty";
    if (name.size() > kMaxNameLength) {
        return fmt::format("is longer than {} characters", kMaxNameLength);
    }
    if (name == "." || name == "..") return "is . or .., not a name";
    if (name.size() >= 2 && name[1] == ':' && IsLetter(name[0])) return "has a drive";
    const size_t separator = name.find_first_of("\\/");
    if (separator != std::string_view::npos) {
        const bool inner = separator > 0 && separator + 1 < name.size() &&
                           !IsSeparator(name.back()) && !IsSeparator(name.front());
        return inner ? "has a directory part" : "has a path separator";
    }
    if (name.find(':') != std::string_view::npos) return "has ':', which marks a drive";
    for (char c : name) {
        const auto code = static_cast<uint8_t>(c);
        // Control codes in a host file name are a hazard wherever the name
        // is shown, and DOS cannot hold them at all.
        if (code < 0x20 || code == 0x7F) {
            return fmt::format("has the control character {:02X}h", code);
        }
    }
    return {};
}

namespace {

// Judges every part of a directory entry's name with `judge`; a problem of a
// part names that part.
template <typename Judge>
std::string PartsProblem(std::string_view name, Judge judge) {
    if (name.empty()) return "is empty";
    if (name.size() >= 2 && name[1] == ':' && IsLetter(name[0])) return "has a drive";
    if (name.find('/') != std::string_view::npos) {
        return "has '/': the parts of a directory name are separated by '\\'";
    }
    if (name.front() == '\\') return "starts at the root: it is taken from the destination";
    if (name.back() == '\\') return "ends in '\\'";
    if (name.find("\\\\") != std::string_view::npos) return "has an empty part";
    const std::vector<std::string> parts = NameParts(name);
    for (const std::string& part : parts) {
        const std::string problem = judge(part);
        if (problem.empty()) continue;
        return parts.size() == 1 ? problem
                                 : fmt::format("has the part {} that {}", Quoted(part), problem);
    }
    if (name.size() > kMaxNameLength) {
        return fmt::format("is {} characters long, more than the {} of an entry's Name",
                           name.size(), kMaxNameLength);
    }
    return {};
}

}  // namespace

std::vector<std::string> NameParts(std::string_view name) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t end = name.find('\\', start);
        parts.emplace_back(name.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

std::string DirectoryNameProblem(std::string_view name, Target target) {
    return PartsProblem(name, [&](std::string_view part) { return NameProblem(part, target); });
}

std::string UnsafeDirectoryProblem(std::string_view name) {
    return PartsProblem(name, [](std::string_view part) { return UnsafeNameProblem(part); });
}

std::string NameProblem(std::string_view name, Target target) {
    std::string problem = UnsafeNameProblem(name);
    if (!problem.empty()) return problem;
    problem = DeviceProblem(name, target);
    if (!problem.empty()) return problem;
    const std::string folded = FoldedName(name);
    if (folded == kArchiveCopyName) return "is the installer's archive copy (TEMPINST.QEM)";
    if (folded == kDecoderTempName) {
        return "is the word-form decoder's temporary file (TEMPUNP.TMP)";
    }
    // DOS reads '*' and '?' as wildcards, and the host installer takes a
    // name holding one for no name at all, as DOS does.
    for (char c : name) {
        if (c == '*' || c == '?') {
            return fmt::format("has '{}', a wildcard, which the installer cannot create", c);
        }
    }
    switch (target) {
        case Target::kDos:
            for (char c : name) {
                const uint8_t code = static_cast<uint8_t>(c);
                if (DosRefuses(code)) {
                    return code == ' ' ? std::string("has a space, which DOS names cannot hold")
                                       : fmt::format("has '{}', which DOS names cannot hold", c);
                }
                if (DosBoxCannotMake(code)) {
                    return fmt::format(
                        "has '{}' ({:02X}h), which DOSBox cannot make on a drive it mounts from "
                        "a folder (the install would stop there with Runtime error 003): "
                        "rename it",
                        ShownName(std::string(1, c)), code);
                }
            }
            return EightDotThreeProblem(name);
        case Target::kWindows:
            return WindowsProblem(name);
        case Target::kHost:
            break;
    }
    return {};
}

std::string WordFormProblem(std::string_view storedName, Target target) {
    const std::string final = DecodedName(storedName);
    const std::string problem = NameProblem(final, target);
    return problem.empty() ? problem
                           : fmt::format("decodes to {}, which {}", Quoted(final), problem);
}

std::string ViewerProblem(std::string_view viewer, Target target) {
    if (viewer.empty()) return {};
    if (viewer.front() != '\\') {
        return "must start with '\\': it is taken relative to the destination";
    }
    size_t start = 1;
    while (start <= viewer.size()) {
        const size_t end = std::min(viewer.find('\\', start), viewer.size());
        const std::string_view part = viewer.substr(start, end - start);
        const std::string problem = NameProblem(part, target);
        if (!problem.empty()) {
            return fmt::format("{} {}", part.empty() ? "a part" : Quoted(part), problem);
        }
        start = end + 1;
    }
    return {};
}

}  // namespace qempack
