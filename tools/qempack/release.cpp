#include "tools/qempack/release.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "tools/qempack/cp437_text.h"
#include "tools/qempack/entry_names.h"
#include "tools/qempack/failure.h"
#include "tools/splash/splash.h"

namespace qempack {
namespace {

namespace fs = std::filesystem;

SourceStamp StampOfStat(const struct stat& st) {
    return SourceStamp{st.st_dev, st.st_ino, static_cast<uint64_t>(st.st_size),
                       static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                       static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
}

// Names claimed in each directory of the installed tree, so that two entries
// that the installer would write to the same place are caught.
class NameClaims {
  public:
    struct Claim {
        std::string spelling;
        bool directory;
        int line;
    };

    // The problem with claiming `name` in `directory` ("" for the destination).
    std::string Take(const std::string& directory, const std::string& name, bool isDirectory,
                     int line) {
        auto [at, fresh] = claims_[FoldedName(directory)].try_emplace(
            FoldedName(name), Claim{name, isDirectory, line});
        if (fresh) return {};
        const Claim& earlier = at->second;
        // A directory entry may come again to add files to the same directory.
        if (earlier.directory && isDirectory && earlier.spelling == name) return {};
        const std::string where = directory.empty() ? "the destination" : Quoted(directory);
        if (earlier.spelling == name) {
            return fmt::format("{} is already used in {} by the entry on line {}", Quoted(name),
                               where, earlier.line);
        }
        return fmt::format("{} and {} (line {}) are one name in {}: the installer ignores case",
                           Quoted(name), Quoted(earlier.spelling), earlier.line, where);
    }

  private:
    std::map<std::string, std::map<std::string, Claim>> claims_;
};

class Planner {
  public:
    Planner(Manifest manifest) : manifest_(std::move(manifest)) {}

    Release Plan() {
        CheckViewer();
        PlanEntries();
        LoadScreen();
        problems_.ThrowIfAny();
        return Release{std::move(manifest_), std::move(entries_), payloadLength_, screen_};
    }

  private:
    void Problem(int line, std::string_view message) {
        problems_.Add(fmt::format("{}: {}", manifest_.Where(line), message));
    }

    void CheckViewer() {
        const std::string& viewer = manifest_.viewer;
        if (viewer.empty()) return;  // already reported
        if (viewer.front() != '\\') {
            Problem(manifest_.viewerLine,
                    fmt::format("viewer name {} must start with '\\': it is taken relative to the "
                                "destination",
                                Quoted(viewer)));
            return;
        }
        size_t start = 1;
        while (start <= viewer.size()) {
            const size_t end = std::min(viewer.find('\\', start), viewer.size());
            const std::string part = viewer.substr(start, end - start);
            const std::string problem = NameProblem(part, manifest_.target);
            if (!problem.empty()) {
                Problem(manifest_.viewerLine,
                        fmt::format("viewer name {}: {} {}", Quoted(viewer),
                                    part.empty() ? "a part" : Quoted(part), problem));
                return;
            }
            start = end + 1;
        }
    }

    bool CheckName(const ManifestEntry& entry) {
        std::string problem = NameProblem(entry.name, manifest_.target);
        if (problem.empty()) {
            const bool decoded = !entry.name.empty() && entry.name.back() == '_';
            if (entry.kind == EntryKind::kFile && decoded) {
                problem =
                    "ends in '_', which marks a file stored in word form: give it "
                    "kind = \"word-form\" or another name";
            } else if (entry.kind == EntryKind::kWordForm && !decoded) {
                problem = "must end in '_' to be decoded from word form";
            } else if (entry.kind == EntryKind::kWordForm) {
                const std::string final = DecodedName(entry.name);
                const std::string finalProblem = NameProblem(final, manifest_.target);
                if (!finalProblem.empty()) {
                    problem = fmt::format("decodes to {}, which {}", Quoted(final), finalProblem);
                }
            }
        }
        if (problem.empty()) return true;
        Problem(entry.nameLine, fmt::format("entry name {} {}", Quoted(entry.name), problem));
        return false;
    }

    void ClaimName(const std::string& directory, const std::string& name, bool isDirectory,
                   int line) {
        const std::string problem = claims_.Take(directory, name, isDirectory, line);
        if (!problem.empty()) Problem(line, problem);
    }

    // Opens and measures a source the way packing will read it.
    std::optional<SourceStamp> MeasureSource(const ManifestEntry& entry) {
        const int fd = open(entry.source.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            Problem(entry.sourceLine, fmt::format("cannot read source {}: {}",
                                                  entry.source.string(), std::strerror(errno)));
            return std::nullopt;
        }
        struct stat st;
        const bool measured = fstat(fd, &st) == 0;
        const int error = errno;
        close(fd);
        if (!measured) {
            Problem(entry.sourceLine, fmt::format("cannot read source {}: {}",
                                                  entry.source.string(), std::strerror(error)));
            return std::nullopt;
        }
        if (!S_ISREG(st.st_mode)) {
            Problem(entry.sourceLine,
                    fmt::format("source {} is not a regular file", entry.source.string()));
            return std::nullopt;
        }
        return StampOfStat(st);
    }

    void PlanEntries() {
        if (manifest_.entries.size() > UINT16_MAX) {
            problems_.Add(fmt::format("{}: {} entries, more than the {} a package table holds",
                                      manifest_.path.string(), manifest_.entries.size(),
                                      UINT16_MAX));
            return;
        }
        std::string directory;  // where file entries land: "" is the destination
        uint64_t offset = 0;
        bool sizesFit = true;
        for (const ManifestEntry& entry : manifest_.entries) {
            PlannedEntry planned{entry.kind, entry.name, {}, entry.source, {}, 0, 0, entry.line};
            const bool named = CheckName(entry);
            if (entry.kind == EntryKind::kDirectory) {
                if (named) ClaimName("", entry.name, true, entry.nameLine);
                directory = entry.name;
                planned.installedPath = entry.name;
                // Not read by anything, but kept in step with the files'.
                planned.offset = static_cast<int32_t>(std::min(offset, kLargestFileLength));
                entries_.push_back(std::move(planned));
                continue;
            }
            const std::string installedName =
                entry.kind == EntryKind::kWordForm ? DecodedName(entry.name) : entry.name;
            if (named) {
                ClaimName(directory, installedName, false, entry.nameLine);
                // The stored form lies beside the decoded one until it is decoded.
                if (entry.kind == EntryKind::kWordForm) {
                    ClaimName(directory, entry.name, false, entry.nameLine);
                }
            }
            planned.installedPath =
                directory.empty() ? installedName : directory + '\\' + installedName;
            if (std::optional<SourceStamp> stamp = MeasureSource(entry)) {
                planned.stamp = *stamp;
                const uint64_t factor = entry.kind == EntryKind::kWordForm ? 2 : 1;
                const uint64_t size = stamp->size * factor;
                if (size > kLargestFileLength) {
                    Problem(entry.sourceLine,
                            fmt::format("source {} is {} bytes{}, more than the {} an entry's size "
                                        "field holds",
                                        entry.source.string(), stamp->size,
                                        factor == 2 ? fmt::format(" ({} in word form)", size) : "",
                                        kLargestFileLength));
                    sizesFit = false;
                } else {
                    planned.size = static_cast<int32_t>(size);
                    planned.offset = static_cast<int32_t>(std::min(offset, kLargestFileLength));
                    offset += size;
                }
            }
            entries_.push_back(std::move(planned));
        }
        payloadLength_ = offset;
        if (sizesFit && offset > kLargestFileLength - manifest_.imageSize.value_or(0)) {
            problems_.Add(fmt::format(
                "{}: the payload is {} bytes, more than an installer's 32-bit fields can hold "
                "behind its program image (at most {} in all)",
                manifest_.path.string(), offset, kLargestFileLength));
        } else if (offset == 0 && problems_.Empty() && !entries_.empty()) {
            problems_.Add(fmt::format(
                "{}: the payload is empty (only directories and empty files): the installer "
                "ends at once on an empty payload and would install nothing",
                manifest_.path.string()));
        }
    }

    void LoadScreen() {
        if (manifest_.splash.empty()) {
            screen_ = splash::StampLayout(splash::DefaultArt(manifest_.title, manifest_.releaser));
            return;
        }
        try {
            screen_ = splash::StampLayout(splash::LoadSplash(manifest_.splash));
        } catch (const splash::Error& e) {
            Problem(manifest_.splashLine,
                    fmt::format("splash screen {}: {}", manifest_.splash.string(), e.what()));
        }
    }

    Manifest manifest_;
    Problems problems_;
    NameClaims claims_;
    std::vector<PlannedEntry> entries_;
    uint64_t payloadLength_ = 0;
    Screen screen_{};
};

}  // namespace

SourceStamp StampOf(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) return SourceStamp{};
    return StampOfStat(st);
}

Release PlanRelease(Manifest manifest) {
    return Planner(std::move(manifest)).Plan();
}

}  // namespace qempack
