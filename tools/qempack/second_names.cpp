#include "tools/qempack/second_names.h"

#include <fmt/format.h>

#include <algorithm>

#include "installer/hard_link_format.h"

namespace qempack {
namespace {

namespace hf = hard_link_format;
namespace pf = package_format;

void PutU16(std::vector<uint8_t>& out, size_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

size_t GetU16(const std::vector<uint8_t>& body, size_t at) {
    return body[at] | size_t{body[at + 1]} << 8;
}

}  // namespace

std::optional<size_t> SecondNames::FirstOf(size_t index, const SourceStamp& stamp) {
    const auto [at, fresh] = firsts_.try_emplace({stamp.device, stamp.inode}, index);
    if (fresh) return std::nullopt;
    if (target_ != Target::kHost) {
        ++copies_;
        return std::nullopt;
    }
    // The first names the installer keeps fit its table; files of any more
    // are stored as files of their own.
    if (used_.count(at->second) == 0) {
        if (used_.size() >= hf::kMostFirstNames) {
            ++beyondTable_;
            return std::nullopt;
        }
        used_.insert(at->second);
    }
    return at->second;
}

std::vector<std::string> SecondNames::Notes() const {
    std::vector<std::string> notes;
    if (copies_ > 0) {
        notes.push_back(fmt::format(
            "{} of the trees {} a {} release has no second names, so {} stored and installed "
            "as a copy",
            copies_ == 1 ? "1 file" : fmt::format("{} files", copies_),
            copies_ == 1 ? "is another name (hard link) of a file packed before it:"
                         : "are other names (hard links) of files packed before them:",
            TargetName(target_), copies_ == 1 ? "it is" : "each is"));
    }
    if (beyondTable_ > 0) {
        notes.push_back(fmt::format(
            "{} hard-linked file{} beyond the installer's {} first names {} stored as copies",
            beyondTable_, beyondTable_ == 1 ? "" : "s", hf::kMostFirstNames,
            beyondTable_ == 1 ? "is" : "are"));
    }
    return notes;
}

std::optional<BlockRecord> SecondNamesRecord(const std::vector<std::optional<size_t>>& firstOf) {
    std::vector<size_t> firsts;
    for (const std::optional<size_t>& first : firstOf) {
        if (first) firsts.push_back(*first);
    }
    if (firsts.empty()) return std::nullopt;
    std::sort(firsts.begin(), firsts.end());
    firsts.erase(std::unique(firsts.begin(), firsts.end()), firsts.end());
    BlockRecord record{{hf::kTag[0], hf::kTag[1], hf::kTag[2], hf::kTag[3]}, {}};
    std::vector<uint8_t>& body = record.body;
    body.push_back(hf::kForm);
    PutU16(body, firsts.size());
    for (size_t first : firsts) PutU16(body, first + 1);
    for (size_t i = 0; i < firstOf.size(); ++i) {
        if (!firstOf[i]) continue;
        PutU16(body, i + 1);
        PutU16(body,
               static_cast<size_t>(std::lower_bound(firsts.begin(), firsts.end(), *firstOf[i]) -
                                   firsts.begin()));
    }
    return record;
}

DecodedSecondNames DecodeSecondNames(const PackageBlock& block) {
    DecodedSecondNames decoded;
    const size_t count = block.entries.size();
    decoded.firstOf.resize(count);
    const BlockRecord* record = block.Record(hf::kTag);
    if (record == nullptr) return decoded;
    const std::vector<uint8_t>& body = record->body;
    auto refuse = [&](std::string problem) {
        decoded.firstOf.assign(count, std::nullopt);
        decoded.problem = std::move(problem);
        return decoded;
    };
    if (body.size() < hf::kFirstsAt || body[hf::kFormAt] != hf::kForm) {
        return refuse(body.empty() ? "it is empty"
                                   : fmt::format("its form {} is unknown", body[hf::kFormAt]));
    }
    const size_t firstCount = GetU16(body, hf::kFirstCountAt);
    if (firstCount > hf::kMostFirstNames ||
        hf::RowsAt(static_cast<uint32_t>(firstCount)) > body.size() ||
        (body.size() - hf::RowsAt(static_cast<uint32_t>(firstCount))) % hf::kRowBytes != 0) {
        return refuse(fmt::format("its {} bytes do not hold {} first names and whole rows",
                                  body.size(), firstCount));
    }
    std::vector<size_t> firsts;
    for (size_t i = 0; i < firstCount; ++i) {
        const size_t first = GetU16(body, hf::kFirstsAt + i * hf::kFirstBytes);
        if (first == 0 || first > count || (!firsts.empty() && first <= firsts.back()) ||
            block.entries[first - 1].kind != pf::kKindFile) {
            return refuse(fmt::format("its first name {} is no file entry in order", first));
        }
        firsts.push_back(first);
    }
    size_t before = 0;
    for (size_t at = hf::RowsAt(static_cast<uint32_t>(firstCount)); at < body.size();
         at += hf::kRowBytes) {
        const size_t second = GetU16(body, at + hf::kRowSecondAt);
        const size_t index = GetU16(body, at + hf::kRowFirstAt);
        if (second <= before || second > count || index >= firstCount || firsts[index] >= second ||
            block.entries[second - 1].kind != pf::kKindFile ||
            block.entries[second - 1].size != 0 ||
            std::binary_search(firsts.begin(), firsts.end(), second)) {
            return refuse(
                fmt::format("its second name {} is no empty file entry behind its "
                            "first name",
                            second));
        }
        decoded.firstOf[second - 1] = firsts[index] - 1;
        before = second;
    }
    return decoded;
}

}  // namespace qempack
