#include "tools/qempack/recorded_names.h"

#include <fmt/format.h>

#include "installer/name_format.h"
#include "tools/qempack/cp437_text.h"
#include "tools/qempack/entry_names.h"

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

std::string TableNameOf(std::string_view recorded, bool directory, size_t entryNumber) {
    bool plain = true;
    std::string table;
    for (std::string_view part : Parts(recorded)) {
        const std::optional<std::string> cp437 = NameFromUtf8(part);
        if (!cp437 || !NameProblem(*cp437, Target::kHost).empty()) {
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
