#include "tools/qempack/build.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "tools/qempack/failure.h"
#include "tools/qempack/file_stamps.h"
#include "tools/qempack/image_link.h"
#include "tools/qempack/output_place.h"
#include "tools/qempack/package_block.h"
#include "tools/qempack/packing_record.h"
#include "tools/qempack/payload_packer.h"
#include "tools/qempack/progress_bar.h"
#include "tools/qempack/release.h"
#include "tools/qempack/scratch_files.h"
#include "tools/qempack/second_names.h"
#include "tools/qempack/target_folder.h"

namespace qempack {
namespace {

namespace fs = std::filesystem;
namespace pf = package_format;

constexpr size_t kChunk = 1 << 20;
// Zeros of a stored payload are left unwritten in pieces of this size, so
// that a sparse file stays sparse in the installer.
constexpr size_t kZeroPiece = 64 * 1024;

bool AllZero(const uint8_t* bytes, size_t size) {
    return size == 0 || (bytes[0] == 0 && std::memcmp(bytes, bytes + 1, size - 1) == 0);
}

// Whether `size` bytes of `fd` from `offset` lie in a hole: the file
// system's next data is behind them, or there is none.
bool InHole(int fd, uint64_t offset, size_t size) {
    const off_t data = lseek(fd, static_cast<off_t>(offset), SEEK_DATA);
    if (data < 0) return errno == ENXIO;
    return static_cast<uint64_t>(data) >= offset + size;
}

PackageBlock BlockOf(const Release& release) {
    PackageBlock block{};
    block.target = static_cast<uint8_t>(release.manifest.target);
    block.storedReleaser = StoredReleaser(release.manifest.releaser);
    block.date = release.manifest.date;
    block.time = release.manifest.time;
    block.viewer = release.manifest.viewer;
    block.screen = release.screen;
    std::vector<StampRow> stamps;
    std::vector<std::optional<size_t>> firstNames;
    for (const PlannedEntry& entry : release.entries) {
        firstNames.push_back(entry.firstName);
        const bool directory = entry.kind == EntryKind::kDirectory;
        const uint8_t kind = directory                        ? pf::kKindDirectory
                             : entry.kind == EntryKind::kLink ? pf::kKindLink
                                                              : pf::kKindFile;
        block.entries.push_back(
            BlockEntry{entry.name, entry.offset, directory ? 0 : entry.size, kind, 0});
        // Whole seconds, rounded down also before 1970.
        const int64_t ns = entry.stamp.modifiedNs;
        const int64_t seconds = ns / 1000000000 - (ns % 1000000000 < 0 ? 1 : 0);
        stamps.push_back(RowOfEntry(release.manifest.target, kind, entry.stamp.mode, seconds));
    }
    block.records.push_back(StampsRecord(release.manifest.target, stamps));
    if (std::optional<BlockRecord> hard = SecondNamesRecord(firstNames)) {
        block.records.push_back(std::move(*hard));
    }
    // The lengths are known once the payload is packed; the record keeps
    // its size, so they are filled in where the checksums are.
    if (release.manifest.compression != Compression::kNone) {
        block.records.push_back(EncodePackingRecord(
            PackingRecord{static_cast<uint8_t>(release.manifest.compression),
                          static_cast<uint8_t>(release.manifest.level), 0, release.payloadLength}));
    }
    return block;
}

// The most entries whose package block keeps to `blockLimit` bytes: the
// block, its records included, grows by the same number of bytes with each
// entry, so a block of `count` entries and `blockBytes` bytes gives the rest.
uint64_t MostEntries(uint64_t blockLimit, uint64_t blockBytes, uint64_t count, Target target) {
    // A row's size is measured by encoding the record with one row and with none, so it follows
    // the target's own format.
    const uint64_t rowBytes =
        StampsRecord(target, {StampRow{}}).body.size() - StampsRecord(target, {}).body.size();
    const uint64_t perEntry = pf::BlockBytes(1) - pf::BlockBytes(0) + rowBytes;
    // With 100 fixed bytes, 40 for each entry and a limit of 500, (500 - 100) / 40 gives 10
    // entries. A limit below the fixed part gives 0 instead of wrapping round. `blockBytes` must
    // come from a block of exactly `count` entries.
    const uint64_t fixed = blockBytes - count * perEntry;
    return blockLimit < fixed ? 0 : (blockLimit - fixed) / perEntry;
}

// The first place at or after `from` where the block lies in the image.
// memmem's search takes time in proportion to the two lengths: a block of
// tens of thousands of entries, much alike, is found at once.
const uint8_t* FindBlock(const std::vector<uint8_t>& image, const uint8_t* from,
                         const std::vector<uint8_t>& block) {
    const uint8_t* end = image.data() + image.size();
    return static_cast<const uint8_t*>(
        memmem(from, static_cast<size_t>(end - from), block.data(), block.size()));
}

// Where the block lies in the image: the link must have kept it whole and
// only once, since its checksums are filled in there.
uint64_t BlockPosition(const std::vector<uint8_t>& image, const std::vector<uint8_t>& block) {
    const uint8_t* first = FindBlock(image, image.data(), block);
    if (first == nullptr) {
        throw Failure("the linked image does not hold the package block as it was given");
    }
    // The second search starts one byte on, so it would also find a copy that overlaps the first.
    if (FindBlock(image, first + 1, block) != nullptr) {
        throw Failure("the linked image holds the package block twice");
    }
    return static_cast<uint64_t>(first - image.data());
}

class PayloadWriter {
  public:
    // `pack`: as the manifest asks; false stores the payload whatever it asks.
    PayloadWriter(const Release& release, OutputFile& out, const BuildOptions& options,
                  bool pack = true)
        : release_(release), out_(out), options_(options), pack_(pack) {}

    // Appends every file entry's payload, packed when the manifest asks;
    // gives each entry's checksum, of its bytes as installed.
    std::vector<uint32_t> Write() {
        const Manifest& manifest = release_.manifest;
        const bool packing = pack_ && manifest.compression != Compression::kNone;
        ProgressBar bar(pack_ ? "packing" : "storing", release_.payloadLength, options_.progress);
        if (packing) {
            // The bar follows what is packed, which on many cores comes
            // well behind what is read.
            uint64_t shown = 0;
            auto progress = [&bar, shown](uint64_t packed) mutable {
                if (packed > shown) bar.Advance(packed - shown);
                shown = std::max(shown, packed);
            };
            packer_.emplace(PackerSettings{manifest.compression, manifest.level,
                                           release_.payloadLength, options_.threads, progress},
                            [this](const uint8_t* bytes, size_t size) { out_.Write(bytes, size); });
        }
        std::vector<uint32_t> checksums;
        for (size_t i = 0; i < release_.entries.size(); ++i) {
            const PlannedEntry& entry = release_.entries[i];
            if (entry.kind == EntryKind::kDirectory) {
                checksums.push_back(0);
                continue;
            }
            if (entry.kind == EntryKind::kLink) {
                checksums.push_back(WriteLinkText(entry, bar));
                continue;
            }
            // A second name's bytes are its first name's.
            if (entry.firstName) {
                checksums.push_back(static_cast<uint32_t>(crc32(0, nullptr, 0)));
                continue;
            }
            if (options_.beforeCopy) options_.beforeCopy(i);
            checksums.push_back(CopyEntry(entry, bar));
        }
        if (packer_) packer_->Finish();
        return checksums;
    }

    // The bytes the payload takes in the installer.
    uint64_t PackedLength() const {
        return packer_ ? packer_->PackedLength() : release_.payloadLength;
    }

  private:
    // The message holds because the exception leaves Build before the output is committed.
    [[noreturn]] void Changed(const PlannedEntry& entry) {
        throw Failure(
            fmt::format("{}: source {} changed while it was being packed; nothing was "
                        "built",
                        release_.manifest.Where(entry.line), entry.source.string()));
    }

    uint32_t WriteLinkText(const PlannedEntry& entry, ProgressBar& bar) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(entry.linkTarget.data());
        const size_t size = entry.linkTarget.size();
        // With a packer, its progress callback moves the bar; advancing it here as well would
        // count the bytes twice.
        if (packer_) {
            packer_->Add(bytes, size);
        } else {
            out_.Write(bytes, size);
            bar.Advance(size);
        }
        return static_cast<uint32_t>(crc32(crc32(0, nullptr, 0), bytes, static_cast<uInt>(size)));
    }

    // A tree's file is reached again from its tree's folder, a source named
    // singly by its path as it was measured; the stamp tells that either is
    // the file measured.
    uint32_t CopyEntry(const PlannedEntry& entry, ProgressBar& bar) {
        std::string problem;
        const int fd = entry.place ? trees_.Open(*entry.place, problem)
                                   : OpenNamedSource(entry.source, problem);
        if (fd < 0) {
            throw Failure(fmt::format("{}: {}; nothing was built",
                                      release_.manifest.Where(entry.line), problem));
        }
        struct Closer {
            int fd;
            ~Closer() { close(fd); }
        } closer{fd};
        if (StampOf(fd) != entry.stamp) Changed(entry);
        const bool wordForm = entry.kind == EntryKind::kWordForm;
        uLong crc = crc32(0, nullptr, 0);
        uint64_t left = entry.stamp.size;
        uint64_t offset = 0;
        while (left > 0) {
            const size_t chunk = static_cast<size_t>(std::min<uint64_t>(left, kChunk));
            // A hole is read as the zeros it is without asking the disk.
            if (!wordForm && InHole(fd, offset, chunk)) {
                crc = chunk == kChunk ? crc32_combine(crc, zeroCrc_, static_cast<z_off_t>(kChunk))
                                      : crc32(crc, zeros_.data(), static_cast<uInt>(chunk));
                Put(zeros_.data(), chunk, bar);
                left -= chunk;
                offset += chunk;
                continue;
            }
            if (!ReadFully(fd, offset, buffer_.data(), chunk)) Changed(entry);
            const uint8_t* bytes = buffer_.data();
            size_t size = chunk;
            if (wordForm) {
                // Each byte becomes the word of the same value, low byte first,
                // which the installer's decoder turns back into that byte.
                for (size_t k = 0; k < chunk; ++k) {
                    words_[2 * k] = buffer_[k];
                    words_[2 * k + 1] = 0;
                }
                bytes = words_.data();
                size = 2 * chunk;
            }
            crc = crc32(crc, bytes, static_cast<uInt>(size));
            Put(bytes, size, bar);
            left -= chunk;
            offset += chunk;
        }
        uint8_t more = 0;
        if (pread(fd, &more, 1, static_cast<off_t>(offset)) != 0) Changed(entry);
        if (StampOf(fd) != entry.stamp) Changed(entry);
        return static_cast<uint32_t>(crc);
    }

    // Into the packer, or stored, zero pieces left unwritten.
    void Put(const uint8_t* bytes, size_t size, ProgressBar& bar) {
        if (packer_) {
            packer_->Add(bytes, size);
            return;
        }
        for (size_t at = 0; at < size; at += kZeroPiece) {
            const size_t piece = std::min(kZeroPiece, size - at);
            if (AllZero(bytes + at, piece)) {
                out_.SkipZeros(piece);
            } else {
                out_.Write(bytes + at, piece);
            }
        }
        bar.Advance(size);
    }

    const Release& release_;
    OutputFile& out_;
    const BuildOptions& options_;
    const bool pack_;
    std::optional<PayloadPacker> packer_;
    TreeFiles trees_;
    std::vector<uint8_t> buffer_ = std::vector<uint8_t>(kChunk);
    std::vector<uint8_t> words_ = std::vector<uint8_t>(2 * kChunk);
    const std::vector<uint8_t> zeros_ = std::vector<uint8_t>(kChunk, 0);
    const uLong zeroCrc_ = crc32(crc32(0, nullptr, 0), zeros_.data(), static_cast<uInt>(kChunk));
};

}  // namespace

BuildResult Build(const BuildOptions& options) {
    CheckOutputKind(options.out);
    // The settings' problems and the entries' are told in one run.
    Problems problems;
    std::optional<Manifest> read = ReadManifest(options.manifest, problems);
    if (!read) problems.ThrowIfAny();
    Release release = PlanRelease(std::move(*read), options.out, std::move(problems));
    CheckOutputIsNoInput(options.out, release);
    const Manifest& manifest = release.manifest;
    const TargetFolder target = ReadTargetFolder(FindTargetFolder(manifest.target, options.libDir));
    CheckEntryRoom(release, target);
    PackageBlock block = BlockOf(release);
    OutputFile out(options.out);
    ScratchDir work;
    const uint64_t imageMin = manifest.imageSize.value_or(0);
    block.payloadOffset = static_cast<int32_t>(imageMin);
    std::vector<uint8_t> encoded = EncodeBlock(block);
    std::vector<uint8_t> image =
        LinkImage(target, encoded, imageMin, manifest.compression, work.path());
    uint64_t imageLength = image.size();
    if (manifest.imageSize) {
        if (target.padding == Padding::kLink && image.size() != *manifest.imageSize) {
            throw Failure(
                fmt::format("{}: the {} target's link made an image of {} bytes, not "
                            "the {} of image_size",
                            manifest.Where(manifest.imageSizeLine), TargetName(manifest.target),
                            image.size(), *manifest.imageSize));
        }
        if (image.size() > *manifest.imageSize) {
            throw Failure(fmt::format(
                "{}: the program image is {} bytes, more than the {} of "
                "image_size",
                manifest.Where(manifest.imageSizeLine), image.size(), *manifest.imageSize));
        }
        imageLength = *manifest.imageSize;
    } else {
        // The payload offset is a constant of the image itself: link again
        // with it set to the length the first link gave.
        if (image.size() > kLargestFileLength) {
            throw Failure(fmt::format("the program image is {} bytes", image.size()));
        }
        block.payloadOffset = static_cast<int32_t>(image.size());
        encoded = EncodeBlock(block);
        std::vector<uint8_t> relinked =
            LinkImage(target, encoded, imageMin, manifest.compression, work.path());
        if (relinked.size() != image.size()) {
            throw Failure(
                fmt::format("the {} target's image changed length from {} to {} bytes "
                            "when its payload offset was set",
                            TargetName(manifest.target), image.size(), relinked.size()));
        }
        image = std::move(relinked);
    }
    const uint64_t largest = LargestInstallerLength(manifest.target);
    if (imageLength + release.payloadLength > largest) {
        throw Failure(
            fmt::format("{}: the installer would be {} bytes ({} of program image and "
                        "{} of payload), more than the {} a {} installer can be (DOS keeps "
                        "files below 2 GiB): leave files out, or build it for host or windows",
                        manifest.path.string(), imageLength + release.payloadLength, imageLength,
                        release.payloadLength, largest, TargetName(manifest.target)));
    }
    const uint64_t blockAt = BlockPosition(image, encoded);

    out.Write(image.data(), image.size());
    const std::vector<uint8_t> zeros(64 * 1024, 0);
    for (uint64_t padded = image.size(); padded < imageLength;) {
        const size_t chunk =
            static_cast<size_t>(std::min<uint64_t>(zeros.size(), imageLength - padded));
        out.Write(zeros.data(), chunk);
        padded += chunk;
    }
    PayloadWriter writer(release, out, options);
    const std::vector<uint32_t> checksums = writer.Write();
    for (size_t i = 0; i < checksums.size(); ++i) {
        block.entries[i].checksum = checksums[i];
    }
    uint64_t packedLength = writer.PackedLength();
    if (manifest.compression != Compression::kNone && packedLength >= release.payloadLength) {
        // Packing that does not make the payload smaller is not kept: the
        // payload is written again as it is, and the record keeps what
        // packing gave, for `list` to tell.
        out.CutTo(imageLength);
        PayloadWriter stored(release, out, options, false);
        if (stored.Write() != checksums) {
            throw Failure(
                fmt::format("{}: a source changed while it was being packed; nothing "
                            "was built",
                            manifest.path.string()));
        }
        SetStoredPackingRecord(block, static_cast<uint8_t>(manifest.level), packedLength,
                               release.payloadLength);
        packedLength = release.payloadLength;
    } else if (manifest.compression != Compression::kNone) {
        if (imageLength + packedLength > largest) {
            throw Failure(fmt::format(
                "{}: the installer would be {} bytes, more than the {} a {} installer can be "
                "(DOS keeps files below 2 GiB): leave files out, or build it for host or windows",
                manifest.path.string(), imageLength + packedLength, largest,
                TargetName(manifest.target)));
        }
        for (BlockRecord& record : block.records) {
            if (std::string_view(record.tag.data(), 4) != kPackingTag) continue;
            record = EncodePackingRecord(PackingRecord{static_cast<uint8_t>(manifest.compression),
                                                       static_cast<uint8_t>(manifest.level),
                                                       packedLength, release.payloadLength});
        }
    }
    const std::vector<uint8_t> finished = EncodeBlock(block);
    const size_t checksumsAt = ChecksumsAt(block.entries.size());
    out.WriteAt(blockAt + checksumsAt, finished.data() + checksumsAt,
                finished.size() - checksumsAt);
    out.Commit(0777);
    return BuildResult{imageLength, release.payloadLength, packedLength, release.notes};
}

void CheckEntryRoom(const Release& release, const TargetFolder& target) {
    const Manifest& manifest = release.manifest;
    const PackageBlock block = BlockOf(release);
    const size_t blockBytes = EncodeBlock(block).size();
    if (target.blockLimit) {
        // A decoder's own memory comes out of what the table may take.
        uint64_t limit = *target.blockLimit;
        for (const auto& [method, bytes] : target.decoderMemory) {
            if (method == CompressionName(manifest.compression)) limit -= std::min(limit, bytes);
        }
        if (blockBytes > limit) {
            throw Failure(fmt::format(
                "{}: the release has {} entries; the {} target takes at most {}{}",
                manifest.path.string(), block.entries.size(), TargetName(manifest.target),
                MostEntries(limit, blockBytes, block.entries.size(), manifest.target),
                limit < *target.blockLimit
                    ? fmt::format(
                          " with compression = \"{}\", whose decoder takes memory of its own",
                          CompressionName(manifest.compression))
                    : ""));
        }
    }
}

}  // namespace qempack
