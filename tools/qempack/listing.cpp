#include "tools/qempack/listing.h"

#include <fmt/format.h>

#include <string_view>
#include <vector>

#include "installer/stamp_format.h"
#include "tools/qempack/byte_shares.h"
#include "tools/qempack/compression.h"
#include "tools/qempack/cp437_text.h"
#include "tools/qempack/entry_names.h"
#include "tools/qempack/file_stamps.h"
#include "tools/qempack/installable_names.h"
#include "tools/qempack/installed_paths.h"
#include "tools/qempack/second_names.h"

namespace qempack {
namespace {

namespace pf = package_format;

std::string TargetText(uint8_t code) {
    const std::optional<Target> target = TargetOfCode(code);
    return target ? std::string(TargetName(*target)) : fmt::format("unknown ({})", code);
}

// The order of the tests decides: a directory or link keeps its kind even when its name ends in
// '_', while for other entries that ending is looked at before the kind. ListText compares the
// result with "word-form", so that text must stay the same in both places.
std::string_view KindText(const BlockEntry& entry) {
    if (entry.kind == pf::kKindDirectory) return "directory";
    if (entry.kind == pf::kKindLink) return "link";
    if (!entry.name.empty() && entry.name.back() == '_') return "word-form";
    return entry.kind == pf::kKindFile ? "file" : "unknown";
}

// A link's text as its payload holds it; "?" when its bytes are not there.
std::string LinkText(const Installer& installer, size_t index) {
    // The list may be shorter than the entries when the texts have not been read, so the index is
    // checked before use.
    const bool read = index < installer.linkTexts.size() && !installer.linkTexts[index].empty();
    return read ? installer.linkTexts[index] : "?";
}

// Marks a name the installer cannot use, on its own row.
std::string Flag(const std::string& problem) {
    return problem.empty() ? "" : "  NOT INSTALLABLE: " + problem;
}

std::string EntryFlag(const Installer& installer, const BlockEntry& entry) {
    const std::string problem = EntryNameProblem(installer, entry);
    // EntryNameProblem gives a phrase without a subject, and an empty one must stay empty, or each
    // sound entry would be flagged.
    return Flag(problem.empty() ? problem : "its name " + problem);
}

}  // namespace

std::string JsonString(std::string_view utf8) {
    std::string out = "\"";
    for (char c : utf8) {
        // Where char is signed, the bytes of a multi-byte character are negative and would pass
        // for control characters without this cast.
        const auto code = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (code < 0x20) {
            out += fmt::format("\\u{:04x}", code);
        } else {
            out += c;
        }
    }
    return out + '"';
}

namespace {

// The mode and time columns of an entry's row, when the installer has them;
// blank for a directory without a row of its own.
std::string StampColumns(const std::optional<Stamps>& stamps, size_t index, bool directory) {
    if (!stamps) return "";
    const StampRow& row = stamps->rows[index];
    if (directory && !row.kept) return fmt::format("{:<9}  {:<19}  ", "", "");
    return fmt::format("{:<9}  {:<19}  ", ModeText(row), TimeText(stamps->form, row));
}

std::string StampsLine(const DecodedStamps& decoded, uint8_t target) {
    if (decoded.stamps && decoded.stamps->form == stamp_format::kFormDosWords) {
        return "modes     kept: times are DOS's, in the local time of the build\n";
    }
    if (decoded.stamps && target == pf::kTargetWindows) {
        return "modes     kept: times in UTC; Windows has no execute bit, so the flag is not "
               "used\n";
    }
    if (decoded.stamps && decoded.stamps->form == stamp_format::kFormModes) {
        return "modes     kept: times in UTC; files, folders and links with their own "
               "permission bits, less the umask\n";
    }
    if (decoded.stamps) {
        return "modes     kept: times in UTC; files install 755 or 644 less the umask\n";
    }
    if (!decoded.problem.empty()) return "modes     damaged, not used: " + decoded.problem + "\n";
    return "modes     not recorded (built before they were kept): files install 666 less "
           "the umask, timed by the install\n";
}

// How the payload is packed, by name; an unknown method by its number.
std::string MethodText(const PackingRecord& packing) {
    const std::optional<Compression> method = CompressionOfCode(packing.method);
    return method ? std::string(CompressionName(*method))
                  : fmt::format("unknown ({})", packing.method);
}

// A record whose method is none counts as stored, the same as no record. Callers read the record
// only after this is true, since it may be absent otherwise.
bool IsPacked(const Installer& installer) {
    return installer.packing && installer.packing->method != kPackingNone;
}

// Packed bytes per unpacked byte: 0.25 is a payload packed to a quarter.
double Ratio(uint64_t packed, uint64_t unpacked) {
    // An empty payload counts as unchanged in size, which also avoids dividing by zero.
    return unpacked == 0 ? 1.0 : static_cast<double>(packed) / static_cast<double>(unpacked);
}

}  // namespace

std::string ListText(const Installer& installer) {
    const PackageBlock& block = installer.block;
    std::string out;
    out += fmt::format("target    {}\n", TargetText(block.target));
    // A host installer also runs from scripts; a dos one takes no arguments.
    if (block.target == pf::kTargetHost) {
        out +=
            "options   --help, --list, --check, --target DIR [--verbose | --quiet] "
            "[--run-viewer]\n";
    }
    out += fmt::format("releaser  {}\n", GlyphsToUtf8(RestoredReleaser(block.storedReleaser)));
    out += fmt::format("date      {}\n", GlyphsToUtf8(block.date));
    out += fmt::format("time      {}\n", GlyphsToUtf8(block.time));
    out +=
        fmt::format("viewer    {}{}\n", block.viewer.empty() ? "(none)" : ShownName(block.viewer),
                    Flag(ViewerNameProblem(installer)));
    out += fmt::format("image     {} bytes\n", installer.payloadOffset);
    out += fmt::format("payload   {} bytes", installer.payloadLength);
    if (IsPacked(installer)) {
        const PackingRecord& packing = *installer.packing;
        out += fmt::format(", packed with {} (level {}) from {}: {:.1f}% of it",
                           MethodText(packing), packing.level, packing.decodedLength,
                           100.0 * Ratio(packing.packedLength, packing.decodedLength));
        if (installer.payloadLength < packing.packedLength) {
            out += fmt::format(" (the file ends {} bytes into the packed stream's {})",
                               installer.payloadLength, packing.packedLength);
        }
    }
    out += NotKeptText(installer);
    const uint64_t unpacked = installer.unpackedLength;
    if (unpacked > installer.entriesLength) {
        out += fmt::format(" ({} behind the last entry)", unpacked - installer.entriesLength);
    } else if (unpacked < installer.entriesLength && !(IsPacked(installer) && unpacked == 0)) {
        out += fmt::format(" ({} short of the entries' {})", installer.entriesLength - unpacked,
                           installer.entriesLength);
    }
    out += "\n" + SharesText(installer);
    out += fmt::format("entries   {}\n", block.entries.size());
    const DecodedStamps decoded = DecodeStamps(block);
    const std::optional<Stamps>& stamps = decoded.stamps;
    out += StampsLine(decoded, block.target);
    out += fmt::format("{:>5}  {:<9}  {:>10}  {:>10}  {:>8}  {}{}\n", "#", "kind", "offset", "size",
                       "crc32", stamps ? fmt::format("{:<9}  {:<19}  ", "mode", "modified") : "",
                       "installed as");
    const std::vector<std::string> paths = InstalledPaths(installer, NameForm::kShown, '/');
    const bool recorded = installer.names.has_value();
    const DecodedSecondNames seconds = DecodeSecondNames(block);
    for (size_t i = 0; i < block.entries.size(); ++i) {
        const BlockEntry& entry = block.entries[i];
        if (entry.kind == pf::kKindDirectory) {
            out += fmt::format("{:>5}  {:<9}  {:>10}  {:>10}  {:>8}  {}{}/{}\n", i + 1, "directory",
                               "", "", "", StampColumns(stamps, i, true), paths[i],
                               EntryFlag(installer, entry));
            continue;
        }
        out += fmt::format("{:>5}  {:<9}  {:>10}  {:>10}  {:08x}  {}{}", i + 1, KindText(entry),
                           entry.offset, entry.size, entry.checksum, StampColumns(stamps, i, false),
                           paths[i]);
        if (KindText(entry) == "word-form")
            out += fmt::format(" (stored as {})",
                               NameText(recorded ? (*installer.names)[i] : entry.name, recorded,
                                        NameForm::kShown));
        if (entry.kind == pf::kKindLink) {
            out += " -> " + NameText(LinkText(installer, i), recorded, NameForm::kShown);
        }
        if (seconds.firstOf[i]) out += " = " + paths[*seconds.firstOf[i]];
        out += EntryFlag(installer, entry) + '\n';
    }
    return out;
}

std::string ListJson(const Installer& installer) {
    const PackageBlock& block = installer.block;
    std::string out = "{\n";
    out += fmt::format("  \"target\": {},\n", JsonString(TargetText(block.target)));
    out += fmt::format("  \"releaser\": {},\n",
                       JsonString(GlyphsToUtf8(RestoredReleaser(block.storedReleaser))));
    out += fmt::format("  \"date\": {},\n", JsonString(GlyphsToUtf8(block.date)));
    out += fmt::format("  \"time\": {},\n", JsonString(GlyphsToUtf8(block.time)));
    out += fmt::format("  \"viewer\": {},\n", JsonString(NameToUtf8(block.viewer)));
    if (const std::string problem = ViewerNameProblem(installer); !problem.empty()) {
        out += fmt::format("  \"viewer_problem\": {},\n", JsonString(problem));
    }
    out += fmt::format("  \"image_length\": {},\n", installer.payloadOffset);
    out += fmt::format("  \"payload_length\": {},\n", installer.payloadLength);
    out += fmt::format("  \"entries_length\": {},\n", installer.entriesLength);
    const DecodedStamps decoded = DecodeStamps(block);
    const std::optional<Stamps>& stamps = decoded.stamps;
    // Without them every file installs 666 less the umask, timed by the install.
    out += fmt::format("  \"modes_recorded\": {},\n", stamps ? "true" : "false");
    if (stamps) {
        out +=
            fmt::format("  \"time_form\": {},\n",
                        stamps->form == stamp_format::kFormDosWords ? "\"dos-local\"" : "\"utc\"");
    } else if (!decoded.problem.empty()) {
        out += fmt::format("  \"modes_problem\": {},\n", JsonString(decoded.problem));
    }
    {
        const bool packed = IsPacked(installer);
        const uint64_t packedLength =
            packed ? installer.packing->packedLength : installer.payloadLength;
        const uint64_t unpackedLength =
            packed ? installer.packing->decodedLength : installer.payloadLength;
        out += fmt::format(
            "  \"compression\": {{\"method\": {}, \"level\": {}, \"packed_length\": {}, "
            "\"unpacked_length\": {}, \"ratio\": {:.4f}{}}},\n",
            JsonString(packed ? MethodText(*installer.packing) : "none"),
            packed ? installer.packing->level : 0, packedLength, unpackedLength,
            Ratio(packedLength, unpackedLength), NotKeptJson(installer));
    }
    out += fmt::format("  \"bytes\": {},\n", SharesJson(installer));
    out += "  \"entries\": [";
    const std::vector<std::string> paths = InstalledPaths(installer, NameForm::kUtf8, '/');
    const bool recorded = installer.names.has_value();
    const DecodedSecondNames seconds = DecodeSecondNames(block);
    for (size_t i = 0; i < block.entries.size(); ++i) {
        const BlockEntry& entry = block.entries[i];
        out += i == 0 ? "\n" : ",\n";
        out += fmt::format("    {{\"index\": {}, \"kind\": {}, \"name\": {}, \"path\": {}", i + 1,
                           JsonString(KindText(entry)),
                           JsonString(NameText(recorded ? (*installer.names)[i] : entry.name,
                                               recorded, NameForm::kUtf8)),
                           JsonString(paths[i]));
        if (entry.kind != pf::kKindDirectory) {
            out += fmt::format(", \"offset\": {}, \"size\": {}, \"crc32\": {}", entry.offset,
                               entry.size, entry.checksum);
        }
        if (stamps && (entry.kind != pf::kKindDirectory || stamps->rows[i].kept)) {
            const StampRow& row = stamps->rows[i];
            out += fmt::format(", \"mode\": \"{}\", \"modified\": {}", ModeOctal(row),
                               JsonString(TimeText(stamps->form, row)));
            if (stamps->form != stamp_format::kFormDosWords) {
                out += fmt::format(", \"mtime\": {}", row.seconds);
            }
        }
        if (entry.kind == pf::kKindLink) {
            out += fmt::format(", \"target\": {}", JsonString(NameText(LinkText(installer, i),
                                                                       recorded, NameForm::kUtf8)));
        }
        if (seconds.firstOf[i]) {
            out += fmt::format(", \"second_name_of\": {}", *seconds.firstOf[i] + 1);
        }
        if (const std::string problem = EntryNameProblem(installer, entry); !problem.empty()) {
            out += fmt::format(", \"problem\": {}", JsonString("its name " + problem));
        }
        out += "}";
    }
    out += block.entries.empty() ? "]\n}\n" : "\n  ]\n}\n";
    return out;
}

}  // namespace qempack
