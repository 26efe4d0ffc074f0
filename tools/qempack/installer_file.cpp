#include "tools/qempack/installer_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "tools/qempack/compression.h"
#include "tools/qempack/cp437_text.h"
#include "tools/qempack/entry_names.h"
#include "tools/qempack/failure.h"
#include "tools/qempack/file_stamps.h"
#include "tools/qempack/link_text.h"
#include "tools/qempack/recorded_names.h"
#include "tools/qempack/release.h"
#include "tools/qempack/scratch_files.h"
#include "tools/qempack/second_names.h"

namespace qempack {
namespace {

namespace pf = package_format;

constexpr size_t kScanChunk = 1 << 20;
constexpr size_t kMagicBytes = sizeof(pf::kMagic);

// Each place where the magic occurs, from the start of the file, until
// `visit` returns true.
template <typename Visit>
void ScanForMagic(const ByteSource& source, Visit visit) {
    // Each chunk reaches a magic's length beyond its 1 MiB step, so that a magic across the border
    // is seen whole: one that begins 2 bytes before the border is found by the earlier chunk, one
    // right on it is left to the next.
    std::vector<uint8_t> chunk(kScanChunk + kMagicBytes);
    for (uint64_t start = 0; start < source.Size(); start += kScanChunk) {
        const size_t size =
            static_cast<size_t>(std::min<uint64_t>(chunk.size(), source.Size() - start));
        // A read that fails ends the scan without a report; the caller is left with the places
        // visited so far.
        if (!source.Read(start, chunk.data(), size)) return;
        auto from = chunk.begin();
        const auto end = chunk.begin() + static_cast<std::ptrdiff_t>(size);
        while (true) {
            // Any format: the prefix is the same.
            from = std::search(from, end, pf::kMagic, pf::kMagic + pf::kMagicPrefixBytes);
            if (from == end) break;
            const uint64_t at = start + static_cast<uint64_t>(from - chunk.begin());
            // A match in the overlap is found again by the next chunk.
            if (from - chunk.begin() >= static_cast<std::ptrdiff_t>(kScanChunk)) break;
            if (visit(at)) return;
            // One byte on, not a whole magic, so that a match beginning inside a rejected one is
            // still seen.
            ++from;
        }
    }
}

// The block at `at`, or why there is none that makes sense there.
std::optional<Installer> BlockAt(const ByteSource& source, uint64_t at, std::string& problem) {
    std::vector<uint8_t> header(pf::kHeaderBytes);
    if (!source.Read(at, header.data(), header.size())) {
        problem = "the package block is cut short";
        return std::nullopt;
    }
    const uint16_t count =
        static_cast<uint16_t>(header[pf::kEntryCountAt] | (header[pf::kEntryCountAt + 1] << 8));
    size_t blockBytes = pf::BlockBytes(count);
    if (at + blockBytes > source.Size()) {
        problem = fmt::format("the package block of {} entries is cut short", count);
        return std::nullopt;
    }
    if (header[pf::kFormatAt] == pf::kFormatRecords) {
        const std::optional<size_t> end =
            RecordsEnd(count, [&](size_t from, uint8_t* into, size_t size) {
                return source.Read(at + from, into, size);
            });
        if (!end) {
            problem = "the package block's record list is cut short or has no end";
            return std::nullopt;
        }
        blockBytes = *end;
    }
    std::vector<uint8_t> bytes(blockBytes);
    if (!source.Read(at, bytes.data(), bytes.size())) {
        problem = fmt::format("the package block of {} entries is cut short", count);
        return std::nullopt;
    }
    DecodedBlock decoded = DecodeBlock(bytes.data(), bytes.size());
    if (!decoded.block) {
        problem = decoded.problem;
        return std::nullopt;
    }
    const PackageBlock& block = *decoded.block;
    // The block is part of the program image, which ends where the payload
    // begins.
    if (block.payloadOffset < 0 || static_cast<uint64_t>(block.payloadOffset) < at + bytes.size()) {
        problem = fmt::format("its payload offset {} does not lie behind the package block",
                              block.payloadOffset);
        return std::nullopt;
    }
    Installer installer{};
    installer.block = std::move(*decoded.block);
    installer.blockAt = at;
    installer.blockLength = bytes.size();
    installer.fileLength = source.Size();
    installer.payloadOffset = static_cast<uint64_t>(installer.block.payloadOffset);
    // DecodeBlock has judged the record whole.
    std::string namesProblem;
    installer.names = RecordedNames(installer.block, namesProblem);
    installer.payloadLength = installer.fileLength > installer.payloadOffset
                                  ? installer.fileLength - installer.payloadOffset
                                  : 0;
    for (const BlockEntry& entry : installer.block.entries) {
        if (entry.kind != pf::kKindDirectory && entry.size > 0) {
            installer.entriesLength += static_cast<uint64_t>(entry.size);
        }
    }
    DecodedPacking packing = DecodePackingRecord(installer.block);
    installer.packingProblem = std::move(packing.problem);
    installer.packing = packing.packing;
    installer.unpackedLength = installer.payloadLength;
    if (installer.packing && installer.packing->method != kPackingNone) {
        const PackingRecord& record = *installer.packing;
        installer.unpackedLength =
            installer.payloadLength < record.packedLength
                ? 0
                : record.decodedLength + (installer.payloadLength - record.packedLength);
    }
    return installer;
}

}  // namespace

namespace {

// Asked only about files that are not regular, so the last line is for kinds not named above it.
std::string_view KindOfFile(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a named pipe";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "a special file";
}

}  // namespace

FileSource::FileSource(const std::filesystem::path& path) {
    const auto refuse = [&](mode_t mode) {
        return Failure(fmt::format("{}: cannot read: it is {}, not a regular file",
                                   ShownPath(path.string()), KindOfFile(mode)));
    };
    // Opening a device can act on it, and opening a named pipe waits for a
    // writer: such a file is refused before it is opened where that can be
    // told, and by what is open in any case. Non-blocking, the open returns
    // at once even if a named pipe was put in the file's place meanwhile.
    struct stat st;
    // A stat that fails is passed over, so that the open below fails in turn and gives the reason.
    if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) throw refuse(st.st_mode);
    fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd_ < 0 || fstat(fd_, &st) != 0) {
        // The text is taken before close, which may change errno. A constructor that throws does
        // not run the destructor, so the descriptor has to be closed by hand here and below.
        const std::string why = std::strerror(errno);
        if (fd_ >= 0) close(fd_);
        throw Failure(fmt::format("{}: cannot read: {}", ShownPath(path.string()), why));
    }
    if (!S_ISREG(st.st_mode)) {
        close(fd_);
        throw refuse(st.st_mode);
    }
    // Taken once, at opening; Size() does not follow a file whose length changes later.
    size_ = static_cast<uint64_t>(st.st_size);
}

FileSource::~FileSource() {
    close(fd_);
}

bool FileSource::Read(uint64_t offset, void* data, size_t size) const {
    return ReadFully(fd_, offset, data, size);
}

bool MemorySource::Read(uint64_t offset, void* data, size_t size) const {
    // Compares with the bytes left, since offset + size could overflow. With 10 bytes held, offset
    // 8 and size 3 fail because 3 is more than 2, while offset 10 and size 0 succeed.
    if (offset > bytes_.size() || size > bytes_.size() - offset) return false;
    std::memcpy(data, bytes_.data() + offset, size);
    return true;
}

// Fits only a payload that is not packed, as the positions count unpacked bytes. A link whose size
// is out of range or whose bytes cannot be read keeps an empty text, so that linkTexts has one
// element per entry and shares its index.
void ReadLinkTexts(const ByteSource& source, Installer& installer) {
    const std::vector<uint64_t> positions = EntryPositions(installer);
    const auto& entries = installer.block.entries;
    installer.linkTexts.assign(entries.size(), {});
    for (size_t i = 0; i < entries.size(); ++i) {
        const BlockEntry& entry = entries[i];
        if (entry.kind != pf::kKindLink || entry.size <= 0 ||
            entry.size > pf::kLinkTargetCapacity) {
            continue;
        }
        std::string text(static_cast<size_t>(entry.size), '\0');
        if (source.Read(installer.payloadOffset + positions[i], text.data(), text.size())) {
            installer.linkTexts[i] = std::move(text);
        }
    }
}

Installer OpenInstaller(const ByteSource& source, const std::string& name) {
    std::optional<Installer> found;
    std::string firstProblem;
    // Rejected places are passed over, but the first one's reason is kept: if no block is
    // accepted, it tells a damaged installer from a file that has no magic at all.
    ScanForMagic(source, [&](uint64_t at) {
        std::string problem;
        found = BlockAt(source, at, problem);
        if (!found && firstProblem.empty())
            firstProblem = fmt::format("{} (at byte {})", problem, at);
        return found.has_value();
    });
    if (found) {
        // A packed payload's link texts are in its decoded stream, which
        // Unpacked reads.
        if (!found->packing || found->packing->method == kPackingNone) {
            ReadLinkTexts(source, *found);
        }
        return std::move(*found);
    }
    if (!firstProblem.empty()) {
        throw Failure(fmt::format("{}: the package block is damaged: {}", name, firstProblem));
    }
    throw Failure(fmt::format("{}: not an installer made by qempack (no package block)", name));
}

// True at the first magic, without decoding what follows it. The lambda's assignment both notes
// the find and, being true, stops the scan.
bool HoldsPackageBlock(const ByteSource& source) {
    bool any = false;
    ScanForMagic(source, [&](uint64_t) { return any = true; });
    return any;
}

std::vector<std::string> TableProblems(const Installer& installer) {
    std::vector<std::string> problems;
    if (!TargetOfCode(installer.block.target)) {
        problems.push_back(fmt::format("unknown target code {}", installer.block.target));
    }
    int64_t expected = 0;
    size_t depth = 0;  // of the last directory entry below the destination
    const auto& entries = installer.block.entries;
    for (size_t i = 0; i < entries.size(); ++i) {
        const BlockEntry& entry = entries[i];
        const std::string which = fmt::format("entry {} {}", i + 1, Quoted(entry.name));
        const std::string unsafe = entry.kind == pf::kKindDirectory
                                       ? UnsafeDirectoryProblem(entry.name)
                                       : UnsafeNameProblem(entry.name);
        if (!unsafe.empty()) problems.push_back(fmt::format("{}: its name {}", which, unsafe));
        // The installer takes a wildcard for other names; no build makes one.
        if (unsafe.empty() && entry.name.find_first_of("*?") != std::string::npos) {
            problems.push_back(fmt::format("{}: its name has a wildcard", which));
        }
        if (entry.kind != pf::kKindFile && entry.kind != pf::kKindDirectory &&
            entry.kind != pf::kKindLink) {
            problems.push_back(fmt::format(
                "{}: kind {} is neither file (1), directory (0) nor link (2)", which, entry.kind));
        }
        if (entry.kind == pf::kKindDirectory) {
            depth = NameParts(entry.name).size();
            continue;
        }
        if (entry.kind == pf::kKindLink) {
            if (installer.block.target != pf::kTargetHost) {
                problems.push_back(
                    fmt::format("{}: a link, which only a host installer makes", which));
            }
            const std::string& text =
                i < installer.linkTexts.size() ? installer.linkTexts[i] : std::string();
            if (entry.size <= 0 || entry.size > pf::kLinkTargetCapacity) {
                problems.push_back(fmt::format("{}: a link's text of {} bytes, not 1 to {}", which,
                                               entry.size, pf::kLinkTargetCapacity));
            } else if (!text.empty()) {
                const std::string problem = LinkTextProblem(text, depth);
                if (!problem.empty()) {
                    problems.push_back(
                        fmt::format("{}: its link text {} {}", which, Quoted(text), problem));
                }
            }
        }
        if (entry.size < 0) {
            problems.push_back(fmt::format("{}: negative size {}", which, entry.size));
            continue;
        }
        if (entry.offset != expected) {
            problems.push_back(
                fmt::format("{}: offset {} is not {}, the sum of the sizes before "
                            "it",
                            which, entry.offset, expected));
        }
        if (entry.size > INT64_MAX - expected) {
            problems.push_back(
                fmt::format("{}: the sizes up to it add up past {}", which, INT64_MAX));
            break;
        }
        expected += entry.size;
    }
    if (!installer.packingProblem.empty()) problems.push_back(installer.packingProblem);
    if (installer.packing) {
        const std::optional<Compression> method = CompressionOfCode(installer.packing->method);
        const std::optional<Target> target = TargetOfCode(installer.block.target);
        if (!method) {
            problems.push_back(fmt::format("its payload is packed by an unknown method {}",
                                           installer.packing->method));
        } else if (target && !TargetDecodes(*target, *method)) {
            problems.push_back(
                fmt::format("its payload is packed with {}, which the {} installer "
                            "cannot decode",
                            CompressionName(*method), TargetName(*target)));
        }
    }
    // The installer refuses a stream that gives more or less than the
    // entries hold before it writes anything.
    if (installer.packing && installer.packing->method != kPackingNone &&
        installer.packing->decodedLength != installer.entriesLength) {
        problems.push_back(fmt::format(
            "its packing record says the payload decodes to {} bytes, but the entries hold {}",
            installer.packing->decodedLength, installer.entriesLength));
    }
    if (const std::optional<Target> target = TargetOfCode(installer.block.target)) {
        const std::string viewer = ViewerProblem(installer.block.viewer, *target);
        if (!viewer.empty()) problems.push_back("its viewer " + viewer);
    }
    if (const std::optional<Target> target = TargetOfCode(installer.block.target);
        target &&
        installer.payloadOffset + installer.entriesLength > LargestInstallerLength(*target)) {
        problems.push_back(
            fmt::format("the entries reach beyond the {} bytes a {} installer can be",
                        LargestInstallerLength(*target), TargetName(*target)));
    }
    // The installer passes over such a record and installs without it.
    if (const DecodedStamps stamps = DecodeStamps(installer.block); !stamps.problem.empty()) {
        problems.push_back("the record of modes and times is damaged: " + stamps.problem);
    }
    // The installer refuses it, as a table that does not hold together.
    if (const DecodedSecondNames hard = DecodeSecondNames(installer.block); !hard.problem.empty()) {
        problems.push_back("the record of second names (hard links) is damaged: " + hard.problem);
    }
    return problems;
}

// Where each entry's bytes begin, counted from the start of the unpacked payload. The sizes are
// added up and the offsets in the table ignored, so the positions never go backwards. A file of
// 100 bytes, a directory and a file of 50 give 0, 100 and 100: the directory takes no room.
std::vector<uint64_t> EntryPositions(const Installer& installer) {
    std::vector<uint64_t> positions;
    uint64_t at = 0;
    for (const BlockEntry& entry : installer.block.entries) {
        positions.push_back(at);
        if (entry.kind != pf::kKindDirectory && entry.size > 0) {
            at += static_cast<uint64_t>(entry.size);
        }
    }
    return positions;
}

}  // namespace qempack
