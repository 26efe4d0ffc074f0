#include "tools/qempack/extract.h"

#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "installer/stamp_format.h"
#include "tools/qempack/cp437_text.h"
#include "tools/qempack/destination_tree.h"
#include "tools/qempack/entry_names.h"
#include "tools/qempack/failure.h"
#include "tools/qempack/file_stamps.h"
#include "tools/qempack/installed_paths.h"
#include "tools/qempack/progress_bar.h"
#include "tools/qempack/recorded_names.h"
#include "tools/qempack/second_names.h"
#include "tools/qempack/unpacked_source.h"
#include "tools/qempack/word_form.h"

namespace qempack {
namespace {

namespace fs = std::filesystem;
namespace pf = package_format;

// Bytes read at a time, 1 MiB: it bounds memory whatever an entry's size and keeps each length
// well within zlib's uInt.
constexpr size_t kChunk = 1 << 20;

class Extractor {
  public:
    Extractor(const ByteSource& source, const Installer& installer, const std::string& name,
              const fs::path& dir, const ExtractOptions& options, const UnpackedSource* unpacked)
        : source_(source),
          unpacked_(unpacked),
          installer_(installer),
          name_(name),
          dir_(dir),
          options_(options),
          stamps_(DecodeStamps(installer.block).stamps),
          paths_(InstalledPaths(installer, NameForm::kShown, '\\')),
          logPaths_(InstalledPaths(installer, NameForm::kShown, '/')) {}

    void Run() {
        const std::vector<std::string> problems = TableProblems(installer_);
        if (!problems.empty()) {
            throw Failure(fmt::format("{}: the file table is damaged, nothing extracted: {}", name_,
                                      fmt::join(problems, "; ")));
        }
        if (installer_.payloadLength < installer_.entriesLength) {
            throw Failure(
                fmt::format("{}: the payload is {} bytes short of its entries' {}, "
                            "nothing extracted",
                            name_, installer_.entriesLength - installer_.payloadLength,
                            installer_.entriesLength));
        }
        const OpenDirectory destination = OpenDirectory::Destination(dir_);
        ProgressBar bar("extracting", installer_.entriesLength, options_.progress);
        const std::vector<uint64_t> positions = EntryPositions(installer_);
        std::optional<OpenDirectory> entered;  // the last directory entry's
        std::string directory;                 // its name
        // Each link with its directory entry's name, made once every file
        // is written, as the installer makes them.
        std::vector<std::pair<size_t, std::string>> links;
        const auto& entries = installer_.block.entries;
        const DecodedSecondNames seconds = DecodeSecondNames(installer_.block);
        std::optional<size_t> directoryEntry;
        std::vector<std::optional<size_t>> directoryOf(entries.size());  // each file's
        for (size_t i = 0; i < entries.size(); ++i) {
            const BlockEntry& entry = entries[i];
            directoryOf[i] = directoryEntry;
            if (entry.kind == pf::kKindDirectory) {
                entered = EnterDirectory(destination, i);
                directory = Name(i);
                directoryEntry = i;
                continue;
            }
            if (entry.kind == pf::kKindLink) {
                links.emplace_back(i, directory);
                continue;
            }
            if (const std::optional<size_t> first = seconds.firstOf[i]) {
                const OpenDirectory& here = entered ? *entered : destination;
                const std::optional<size_t> firstIn = directoryOf[*first];
                const std::optional<OpenDirectory> there =
                    firstIn ? std::optional<OpenDirectory>(EnterDirectory(destination, *firstIn))
                            : std::nullopt;
                const OpenDirectory& from = there ? *there : destination;
                here.MakeSecondName(HostName(here, Name(i)), from, HostName(from, Name(*first)));
                if (options_.log) fmt::print(options_.log, "{}\n", logPaths_[i]);
                continue;
            }
            // The table's name says which file is stored in word form.
            const bool wordForm = entry.name.back() == '_';
            const std::string finalName = wordForm ? DecodedName(Name(i)) : Name(i);
            WriteFile(i, entered ? *entered : destination, finalName, wordForm, positions[i], bar);
            // As the installer's log shows it.
            if (options_.log) fmt::print(options_.log, "{}\n", logPaths_[i]);
        }
        // What the install would refuse is not left for the user to trust.
        if (unpacked_ && !unpacked_->Finish()) {
            throw Failure(
                fmt::format("{}: the packed payload is damaged: {}", name_, unpacked_->Problem()));
        }
        for (const auto& [index, in] : links) MakeLink(destination, index, in);
    }

  private:
    // As the installer does: from the destination, through directories that
    // must be there already, to the last part, made if missing.
    OpenDirectory EnterDirectory(const OpenDirectory& destination, size_t index) {
        const std::vector<std::string> parts = Parts(Name(index));
        std::optional<OpenDirectory> below;
        for (size_t i = 0; i < parts.size(); ++i) {
            const OpenDirectory& in = below ? *below : destination;
            const std::string host = HostName(in, parts[i]);
            const bool last = i + 1 == parts.size();
            std::optional<OpenDirectory> next = in.Enter(host, last);
            if (!next) {
                throw Failure(fmt::format("cannot make the directory {}: {} is not a directory",
                                          ShownPath((dir_ / logPaths_[index]).string()),
                                          ShownPath((in.path() / host).string())));
            }
            below = std::move(next);
        }
        return std::move(*below);
    }

    // From the destination down through real directories only, so that the
    // link's ".." steps, which the table was judged by, count from where it
    // really is.
    void MakeLink(const OpenDirectory& destination, size_t index, const std::string& directory) {
        const BlockEntry& entry = installer_.block.entries[index];
        const std::string& text = installer_.linkTexts[index];
        if (text.empty()) {
            throw Failure(
                fmt::format("{}: {} is cut short", name_, EntryLabel(index, paths_[index])));
        }
        const auto* bytes = reinterpret_cast<const Bytef*>(text.data());
        const uint32_t crc = static_cast<uint32_t>(
            crc32(crc32(0, nullptr, 0), bytes, static_cast<uInt>(text.size())));
        if (crc != entry.checksum) {
            throw Failure(
                fmt::format("{}: {} is damaged (checksum {:08x}, packed as {:08x}); the "
                            "link was not made",
                            name_, EntryLabel(index, paths_[index]), crc, entry.checksum));
        }
        std::optional<OpenDirectory> below;
        if (!directory.empty()) {
            for (const std::string& part : Parts(directory)) {
                const OpenDirectory& in = below ? *below : destination;
                below = in.EnterReal(HostName(in, part));
            }
        }
        const OpenDirectory& in = below ? *below : destination;
        in.MakeLink(HostName(in, Name(index)), Exact() ? text : NameToUtf8(text));
        if (options_.log) fmt::print(options_.log, "{}\n", logPaths_[index]);
    }

    void WriteFile(size_t index, const OpenDirectory& dir, const std::string& finalName,
                   bool wordForm, uint64_t position, ProgressBar& bar) {
        const BlockEntry& entry = installer_.block.entries[index];
        NewFile out(dir, HostName(dir, finalName));
        const uint64_t size = static_cast<uint64_t>(entry.size);
        uLong crc = crc32(0, nullptr, 0);
        bool oddByte = false;
        uint8_t pending = 0;
        for (uint64_t done = 0; done < size;) {
            const size_t chunk = static_cast<size_t>(std::min<uint64_t>(kChunk, size - done));
            if (!source_.Read(installer_.payloadOffset + position + done, buffer_.data(), chunk)) {
                if (unpacked_) {
                    throw Failure(fmt::format("{}: {} cannot be decoded: {}", name_,
                                              EntryLabel(index, paths_[index]),
                                              unpacked_->Problem()));
                }
                throw Failure(
                    fmt::format("{}: {} is cut short", name_, EntryLabel(index, paths_[index])));
            }
            crc = crc32(crc, buffer_.data(), static_cast<uInt>(chunk));
            if (wordForm) {
                // Words may straddle chunks: keep a low byte for the next one.
                size_t bytes = 0;
                for (size_t k = 0; k < chunk; ++k) {
                    if (!oddByte) {
                        pending = buffer_[k];
                    } else {
                        decoded_[bytes++] =
                            DecodedByte(static_cast<uint16_t>(pending | (buffer_[k] << 8)));
                    }
                    oddByte = !oddByte;
                }
                out.Write(decoded_.data(), bytes);
            } else {
                out.Write(buffer_.data(), chunk);
            }
            done += chunk;
            bar.Advance(chunk);
        }
        if (static_cast<uint32_t>(crc) != entry.checksum) {
            throw Failure(
                fmt::format("{}: {} is damaged (checksum {:08x}, packed as "
                            "{:08x}); it was not written",
                            name_, EntryLabel(index, paths_[index]), static_cast<uint32_t>(crc),
                            entry.checksum));
        }
        if (!stamps_) {
            out.Commit(0666);
            return;
        }
        const StampRow& row = stamps_->rows[index];
        const int64_t seconds = stamps_->form == stamp_format::kFormDosWords
                                    ? SecondsOfDosStamp(row.dosTime, row.dosDate)
                                    : row.seconds;
        const struct timespec modified = {static_cast<time_t>(seconds), 0};
        out.Commit(row.kept ? row.permissions : row.executable ? 0755 : 0644, &modified);
    }

    // The entry's name as the installer creates it: recorded, or the table's.
    const std::string& Name(size_t index) const {
        return installer_.names ? (*installer_.names)[index] : installer_.block.entries[index].name;
    }
    std::vector<std::string> Parts(const std::string& directory) const {
        return installer_.names ? RecordedParts(directory) : NameParts(directory);
    }
    // A host release's recorded names are created as they are, two names
    // apart in case beside each other; any other name is found as the host
    // installer finds a DOS name, in either case.
    bool Exact() const { return installer_.names && installer_.block.target == pf::kTargetHost; }
    std::string HostName(const OpenDirectory& in, const std::string& name) const {
        if (Exact()) return name;
        return in.Match(installer_.names ? name : NameToUtf8(name));
    }

    const ByteSource& source_;
    const UnpackedSource* unpacked_;  // null for a stored payload
    const Installer& installer_;
    const std::string& name_;
    const fs::path dir_;
    const ExtractOptions& options_;
    const std::optional<Stamps> stamps_;       // none in an installer built before them
    const std::vector<std::string> paths_;     // for messages
    const std::vector<std::string> logPaths_;  // for the log, as host paths
    // Both buffers are reused for every file, so their contents mean nothing between calls of
    // WriteFile.
    std::vector<uint8_t> buffer_ = std::vector<uint8_t>(kChunk);
    std::vector<uint8_t> decoded_ = std::vector<uint8_t>(kChunk);
};

}  // namespace

void ExtractInstaller(const ByteSource& source, const Installer& installer, const std::string& name,
                      const fs::path& dir, const ExtractOptions& options) {
    // Kept in a local because Extractor refers to its installer and source throughout Run. The
    // bytes and the installer must both come from it, since the offsets in one are used to read
    // the other.
    const UnpackedInstaller unpacked = Unpacked(source, installer);
    Extractor(unpacked.Bytes(source), unpacked.installer, name, dir, options, unpacked.source.get())
        .Run();
}

}  // namespace qempack
