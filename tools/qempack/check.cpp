#include "tools/qempack/check.h"

#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>

#include "tools/qempack/cp437_text.h"
#include "tools/qempack/installable_names.h"
#include "tools/qempack/installed_paths.h"
#include "tools/qempack/progress_bar.h"
#include "tools/qempack/unpacked_source.h"

namespace qempack {
namespace {

namespace pf = package_format;

// Entries are read in pieces of at most 1 MiB, so memory use does not grow with an entry's size
// and each length handed to crc32 fits its uInt.
constexpr size_t kChunk = 1 << 20;

}  // namespace

// Extra bytes and name problems do not count against this verdict. A report without files passes
// as long as the other two fields are empty, since all_of is true for an empty list.
bool CheckReport::Whole() const {
    return tableProblems.empty() && packingProblem.empty() &&
           std::all_of(files.begin(), files.end(),
                       [](const EntryCheck& e) { return e.state == EntryState::kWhole; });
}

bool CheckReport::Installable() const {
    return Whole() && nameProblems.empty();
}

CheckReport CheckInstaller(const ByteSource& file, const Installer& packed, bool progress) {
    // Everything below works on the decoded installer and source, not on the two arguments.
    // `installer` refers into `unpacked`, which therefore has to live until the report is done.
    const UnpackedInstaller unpacked = Unpacked(file, packed);
    const ByteSource& source = unpacked.Bytes(file);
    const Installer& installer = unpacked.installer;
    // The values are matched by position to CheckReport's fields, so a field added or moved there
    // has to be followed here.
    CheckReport report{TableProblems(installer), {}, 0, UninstallableNames(installer), {}};
    // The lengths are unsigned: without this test a payload of 100 bytes under a table that needs
    // 120 would wrap round to a huge number of extra bytes.
    if (installer.payloadLength > installer.entriesLength) {
        report.extraBytes = installer.payloadLength - installer.entriesLength;
    }
    ProgressBar bar("checking", std::min(installer.entriesLength, installer.payloadLength),
                    progress);
    const std::vector<uint64_t> positions = EntryPositions(installer);
    std::vector<uint8_t> buffer(kChunk);
    const auto& entries = installer.block.entries;
    for (size_t i = 0; i < entries.size(); ++i) {
        const BlockEntry& entry = entries[i];
        if (entry.kind == pf::kKindDirectory) continue;
        // The table's size can be negative in a damaged installer; it counts as 0 here, since the
        // cast alone would make it enormous. An entry of size 0 skips the read loop and is whole
        // only if its recorded checksum is 0, the CRC-32 of no bytes.
        const uint64_t size = entry.size > 0 ? static_cast<uint64_t>(entry.size) : 0;
        const uint64_t start = positions[i];
        // The start is compared first so that the subtraction cannot wrap. With a payload of 1000
        // bytes, an entry of 300 starting at 900 has 100 present and is short; one starting at
        // 1000 has none and is missing.
        const uint64_t present =
            start >= installer.payloadLength ? 0 : std::min(size, installer.payloadLength - start);
        EntryCheck result{i, EntryState::kWhole, present, 0};
        if (present < size) {
            result.state = present == 0 ? EntryState::kMissing : EntryState::kShort;
            report.files.push_back(result);
            bar.Advance(present);
            continue;
        }
        uLong crc = crc32(0, nullptr, 0);
        for (uint64_t done = 0; done < size;) {
            const size_t chunk = static_cast<size_t>(std::min<uint64_t>(kChunk, size - done));
            // The lengths promised these bytes, yet they could not be read. `present` then counts
            // only the full chunks before the failure: one in the third chunk gives 2097152. The
            // walk goes on with the next entry.
            if (!source.Read(installer.payloadOffset + start + done, buffer.data(), chunk)) {
                result.state = EntryState::kShort;
                result.present = done;
                break;
            }
            crc = crc32(crc, buffer.data(), static_cast<uInt>(chunk));
            done += chunk;
            bar.Advance(chunk);
        }
        result.checksum = static_cast<uint32_t>(crc);
        // The state is tested first, so an entry whose reading broke off stays short and its
        // partial checksum is not taken for damage.
        if (result.state == EntryState::kWhole && result.checksum != entry.checksum) {
            result.state = EntryState::kDamaged;
        }
        report.files.push_back(result);
    }
    // This has to follow the loop: whether the packed stream ends where its record says can be
    // told only once the entries have been read from it.
    if (unpacked.source && !unpacked.source->Finish()) {
        report.packingProblem = unpacked.source->Problem();
    }
    return report;
}

std::string DescribeCheck(const CheckReport& report, const Installer& installer,
                          const std::string& name, bool everyEntry) {
    std::string out;
    for (const std::string& problem : report.tableProblems) {
        out += fmt::format("{}: table: {}\n", name, problem);
    }
    for (const std::string& problem : report.nameProblems) {
        out += fmt::format("{}: not installable: {}\n", name, problem);
    }
    if (!report.packingProblem.empty()) {
        out += fmt::format("{}: packed payload: {}\n", name, report.packingProblem);
    }
    if (installer.ImageCut()) {
        out += fmt::format("{}: the file ends at byte {}, inside its {}-byte program image\n", name,
                           installer.fileLength, installer.payloadOffset);
    }
    size_t damaged = 0, cut = 0, missing = 0;
    const std::vector<std::string> paths = InstalledPaths(installer, NameForm::kShown, '\\');
    // A cut file leaves every entry after the cut short or missing: told as
    // one, where it ends and how many it takes, unless each is asked for.
    const EntryCheck* firstGone = nullptr;
    for (const EntryCheck& check : report.files) {
        if (check.state == EntryState::kShort) ++cut;
        if (check.state == EntryState::kMissing) ++missing;
        if (firstGone == nullptr &&
            (check.state == EntryState::kShort || check.state == EntryState::kMissing)) {
            firstGone = &check;
        }
    }
    const bool folded = !everyEntry && cut + missing > 1;
    for (const EntryCheck& check : report.files) {
        const BlockEntry& entry = installer.block.entries[check.index];
        const std::string which = EntryLabel(check.index, paths[check.index]);
        switch (check.state) {
            case EntryState::kWhole:
                if (everyEntry) out += fmt::format("{}: {}: whole\n", name, which);
                break;
            case EntryState::kDamaged:
                ++damaged;
                out += fmt::format("{}: {}: damaged (checksum {:08x}, packed as {:08x})\n", name,
                                   which, check.checksum, entry.checksum);
                break;
            case EntryState::kShort:
                if (folded) break;
                out += fmt::format("{}: {}: short ({} of {} bytes)\n", name, which, check.present,
                                   entry.size);
                break;
            case EntryState::kMissing:
                if (folded) break;
                out += fmt::format("{}: {}: missing ({} bytes)\n", name, which, entry.size);
                break;
        }
    }
    if (report.extraBytes > 0) {
        out += fmt::format(
            "{}: {} extra bytes behind the last entry (copied by the installer, "
            "never read)\n",
            name, report.extraBytes);
    }
    if (report.Whole()) {
        out += fmt::format("{}: payload whole and unchanged ({} entries, {} bytes)\n", name,
                           installer.block.entries.size(), installer.entriesLength);
    } else {
        std::vector<std::string> counts;
        if (!report.tableProblems.empty()) counts.push_back("file table inconsistent");
        if (!report.packingProblem.empty()) counts.push_back("packed stream damaged");
        if (damaged) counts.push_back(fmt::format("{} damaged", damaged));
        if (folded) {
            const BlockEntry& entry = installer.block.entries[firstGone->index];
            const std::string which = EntryLabel(firstGone->index, paths[firstGone->index]);
            const size_t after = cut + missing - 1;
            const std::string_view rest =
                cut > 1 || (cut == 1 && firstGone->state != EntryState::kShort) ? "short or missing"
                                                                                : "missing";
            const std::string entries = after == 1 ? "entry" : "entries";
            if (firstGone->present == 0) {
                counts.push_back(fmt::format(
                    "it ends before {}: it and the {} {} after it are {} (-v names each)", which,
                    after, entries, rest));
            } else {
                counts.push_back(fmt::format(
                    "it ends inside {} ({} of its {} bytes), and the {} {} after it {} {} (-v "
                    "names each)",
                    which, firstGone->present, entry.size, after, entries,
                    after == 1 ? "is" : "are", rest));
            }
        } else {
            if (cut) counts.push_back(fmt::format("{} short", cut));
            if (missing) counts.push_back(fmt::format("{} missing", missing));
        }
        out += fmt::format("{}: payload NOT whole: {}\n", name, fmt::join(counts, ", "));
    }
    if (!report.nameProblems.empty()) {
        out += fmt::format("{}: NOT installable: the installer cannot use {} of its names\n", name,
                           report.nameProblems.size());
    }
    return out;
}

}  // namespace qempack
