#include "tools/qempack/recorded_names.h"

#include <fmt/format.h>
#include <locale.h>
#include <wctype.h>

#include "installer/name_format.h"
#include "platform/terminal/cp437.h"
#include "tools/qempack/cp437_text.h"
#include "tools/qempack/entry_names.h"
#include "tools/qempack/shown_text.h"

namespace qempack {
namespace {

namespace nf = name_format;
namespace pf = package_format;

std::vector<std::string_view> Parts(std::string_view path) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (true) {
        const size_t end = path.find('\\', start);
        parts.push_back(path.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

}  // namespace

std::vector<std::string> RecordedParts(std::string_view path) {
    std::vector<std::string> parts;
    for (std::string_view part : Parts(path)) parts.emplace_back(part);
    return parts;
}

std::string RecordedNameProblem(std::string_view name) {
    if (name.empty()) return "is an empty name";
    if (name == "." || name == "..") return "names a folder of its own way, not an entry";
    if (name.size() > nf::kMostPartBytes) {
        return fmt::format(
            "is a name of {} bytes, more than the {} a name may have: rename it, or exclude it",
            name.size(), nf::kMostPartBytes);
    }
    for (char c : name) {
        const auto code = static_cast<uint8_t>(c);
        if (code < 0x20 || code == 0x7F) {
            return "has a name holding a control character, which a terminal showing it would "
                   "act on: rename it, or exclude it";
        }
        if (c == '/' || c == '\\') {
            return "has a name holding '/' or '\\', which the installer takes for a separator "
                   "between folders: rename it, or exclude it";
        }
    }
    const std::string folded = FoldedName(name);
    if (folded == kArchiveCopyName || folded == kDecoderTempName) {
        return fmt::format("is named as the installer's own {}: rename it, or exclude it", folded);
    }
    return {};
}

std::string WindowsRecordedNameProblem(std::string_view name) {
    std::string problem = RecordedNameProblem(name);
    if (!problem.empty()) return problem;
    if (!IsUtf8(name)) {
        return "has a name that is no UTF-8, which a Windows name cannot hold: rename it, or "
               "exclude it";
    }
    // The name as CP437 shows it, a letter where CP437 has none: every rule
    // of a Windows name is one of ASCII and CP437's superscript 2.
    std::string shown;
    const auto* bytes = reinterpret_cast<const uint8_t*>(name.data());
    for (size_t at = 0; at < name.size();) {
        uint32_t codePoint = 0;
        at += DecodeUtf8(bytes + at, name.size() - at, &codePoint);
        const int c = Cp437FromChar(codePoint);
        shown += c < 0 ? 'A' : static_cast<char>(c);
    }
    // The table's 79 characters are no limit of a name kept in Unicode:
    // a longer one is judged by its characters one by one, and by its ends.
    if (shown.size() > kMaxNameLength) {
        for (const char c : shown) {
            if (c == '.' || c == ' ') continue;
            problem = NameProblem(std::string(1, c), Target::kWindows);
            if (!problem.empty()) break;
        }
        if (problem.empty()) {
            problem = NameProblem(shown.substr(0, kMaxNameLength / 2) +
                                      shown.substr(shown.size() - kMaxNameLength / 2),
                                  Target::kWindows);
        }
    } else {
        problem = NameProblem(shown, Target::kWindows);
    }
    if (problem.empty()) return {};
    return fmt::format("the name {}: rename it, or exclude it", problem);
}

std::string WindowsRecordedDirectoryProblem(std::string_view path) {
    std::string problem = RecordedDirectoryProblem(path);
    if (!problem.empty()) return problem;
    for (std::string_view part : Parts(path)) {
        problem = WindowsRecordedNameProblem(part);
        if (!problem.empty()) return problem;
    }
    return {};
}

std::string WindowsFoldedName(std::string_view utf8) {
    static const locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    std::string folded;
    const auto* bytes = reinterpret_cast<const uint8_t*>(utf8.data());
    for (size_t at = 0; at < utf8.size();) {
        uint32_t codePoint = 0;
        const size_t length = DecodeUtf8(bytes + at, utf8.size() - at, &codePoint);
        if (length == kUtf8Incomplete || length == kUtf8Invalid) {
            folded += utf8[at++];
            continue;
        }
        if (unicode != static_cast<locale_t>(0)) {
            codePoint = static_cast<uint32_t>(towupper_l(static_cast<wint_t>(codePoint), unicode));
        } else if (codePoint >= 'a' && codePoint <= 'z') {
            codePoint -= 'a' - 'A';
        }
        char encoded[4];
        folded.append(encoded, EncodeUtf8(codePoint, encoded));
        at += length;
    }
    return folded;
}

std::string RecordedDirectoryProblem(std::string_view path) {
    if (path.size() > UINT16_MAX) {
        return fmt::format(
            "lies {} bytes deep, more than the {} a folder's path may have: "
            "exclude what lies below it, or move it up",
            path.size(), UINT16_MAX);
    }
    for (std::string_view part : Parts(path)) {
        std::string problem = RecordedNameProblem(part);
        if (!problem.empty()) return problem;
    }
    return {};
}

std::string TableNameOf(std::string_view recorded, bool directory, size_t entryNumber,
                        Target target) {
    bool plain = true;
    std::string table;
    for (std::string_view part : Parts(recorded)) {
        const std::optional<std::string> cp437 = NameFromUtf8(part);
        if (!cp437 || !NameProblem(*cp437, target).empty()) {
            plain = false;
            break;
        }
        if (!table.empty()) table += '\\';
        table += *cp437;
    }
    if (plain && (directory || recorded.find('\\') == std::string_view::npos) &&
        table.size() <= kMaxNameLength && (directory || table.back() != '_')) {
        return table;
    }
    return fmt::format("~{}", entryNumber);
}

BlockRecord NamesRecord(const std::vector<std::string>& table,
                        const std::vector<std::string>& recorded) {
    BlockRecord record{{nf::kTag[0], nf::kTag[1], nf::kTag[2], nf::kTag[3]}, {nf::kFormBytes}};
    for (size_t i = 0; i < table.size(); ++i) {
        // The table's name stands where its bytes are the name's own.
        const std::string& row = table[i] == recorded[i] ? std::string() : recorded[i];
        record.body.push_back(static_cast<uint8_t>(row.size()));
        record.body.push_back(static_cast<uint8_t>(row.size() >> 8));
        record.body.insert(record.body.end(), row.begin(), row.end());
    }
    return record;
}

std::optional<std::vector<std::string>> RecordedNames(const PackageBlock& block,
                                                      std::string& problem) {
    const BlockRecord* record = block.Record(std::string_view(nf::kTag, 4));
    if (record == nullptr) return std::nullopt;
    const std::vector<uint8_t>& body = record->body;
    if (body.empty() || body[nf::kFormAt] != nf::kFormBytes) {
        problem = "its record of names is of a form this qempack does not know";
        return std::nullopt;
    }
    std::vector<std::string> names;
    size_t at = nf::kRowsAt;
    for (size_t i = 0; i < block.entries.size(); ++i) {
        if (body.size() - at < nf::kRowLengthBytes) {
            problem = fmt::format("its record of names ends before entry {}", i + 1);
            return std::nullopt;
        }
        const size_t length = body[at] | (body[at + 1] << 8);
        at += nf::kRowLengthBytes;
        if (body.size() - at < length) {
            problem = fmt::format("its record of names ends inside entry {}", i + 1);
            return std::nullopt;
        }
        const BlockEntry& entry = block.entries[i];
        std::string name = length == 0
                               ? entry.name
                               : std::string(reinterpret_cast<const char*>(&body[at]), length);
        at += length;
        const bool directory = entry.kind == pf::kKindDirectory;
        const std::string why =
            directory ? RecordedDirectoryProblem(name)
                      : (name.find('\\') != std::string::npos ? std::string("holds a '\\'")
                                                              : RecordedNameProblem(name));
        if (!why.empty()) {
            problem = fmt::format("entry {} {}: {}", i + 1, ShownPath(name), why);
            return std::nullopt;
        }
        names.push_back(std::move(name));
    }
    if (at != body.size()) {
        problem = "its record of names holds more rows than the table has entries";
        return std::nullopt;
    }
    return names;
}

}  // namespace qempack
