#include "tools/qempack/extract.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "tools/qempack/cp437_text.h"
#include "tools/qempack/entry_names.h"
#include "tools/qempack/failure.h"
#include "tools/qempack/progress_bar.h"
#include "tools/qempack/scratch_files.h"
#include "tools/qempack/word_form.h"

namespace qempack {
namespace {

namespace fs = std::filesystem;
namespace pf = package_format;

constexpr size_t kChunk = 1 << 20;

// A directory entry's name as a host path below the destination.
std::string ShownDirectory(std::string_view name) {
    std::string shown;
    for (const std::string& part : NameParts(name)) {
        shown += (shown.empty() ? "" : "/") + ShownName(part);
    }
    return shown;
}

class Extractor {
  public:
    Extractor(const ByteSource& source, const Installer& installer, const std::string& name,
              const fs::path& dir, const ExtractOptions& options)
        : source_(source), installer_(installer), name_(name), dir_(dir), options_(options) {}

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
        std::error_code error;
        fs::create_directories(dir_, error);
        if (error || !fs::is_directory(dir_)) {
            throw Failure(fmt::format("cannot make the folder {}: {}", dir_.string(),
                                      error ? error.message() : "a file is in the way"));
        }
        ProgressBar bar("extracting", installer_.entriesLength, options_.progress);
        const std::vector<uint64_t> positions = EntryPositions(installer_);
        fs::path current = dir_;
        std::string shownDir;  // as the installer's log shows it
        const auto& entries = installer_.block.entries;
        for (size_t i = 0; i < entries.size(); ++i) {
            const BlockEntry& entry = entries[i];
            if (entry.kind == pf::kKindDirectory) {
                current = EnterDirectory(entry.name);
                shownDir = ShownDirectory(entry.name) + "/";
                continue;
            }
            const bool wordForm = entry.name.back() == '_';
            const std::string finalName = wordForm ? DecodedName(entry.name) : entry.name;
            WriteFile(i, current, finalName, wordForm, positions[i], bar);
            if (options_.log) fmt::print(options_.log, "{}{}\n", shownDir, ShownName(finalName));
        }
    }

  private:
    // As the installer does: from the destination, through directories that
    // must be there already, to the last part, made if missing.
    fs::path EnterDirectory(const std::string& name) {
        const std::vector<std::string> parts = NameParts(name);
        fs::path path = dir_;
        std::error_code error;
        for (size_t i = 0; i + 1 < parts.size(); ++i) {
            path = ResolveName(path, parts[i]);
            if (!fs::is_directory(path, error)) {
                throw Failure(fmt::format("cannot make the directory {}: {} is not a directory",
                                          ShownPath((dir_ / NameToUtf8(name)).string()),
                                          ShownPath(path.string())));
            }
        }
        path = ResolveName(path, parts.back());
        if (fs::is_directory(path, error)) return path;
        if (fs::exists(fs::symlink_status(path, error))) {
            throw Failure(
                fmt::format("cannot make the directory {}: a file of that name is in "
                            "the way",
                            path.string()));
        }
        if (!fs::create_directory(path, error) && error) {
            throw Failure(
                fmt::format("cannot make the directory {}: {}", path.string(), error.message()));
        }
        return path;
    }

    void WriteFile(size_t index, const fs::path& dir, const std::string& finalName, bool wordForm,
                   uint64_t position, ProgressBar& bar) {
        const BlockEntry& entry = installer_.block.entries[index];
        const fs::path target = ResolveName(dir, finalName);
        std::error_code error;
        if (fs::is_directory(fs::symlink_status(target, error))) {
            throw Failure(fmt::format("cannot write {}: a directory of that name is in the way",
                                      target.string()));
        }
        // The temporary file lies beside its final place, so that renaming
        // it replaces whatever is there (a symbolic link included) at once.
        OutputFile out(target);
        const uint64_t size = static_cast<uint64_t>(entry.size);
        uLong crc = crc32(0, nullptr, 0);
        bool oddByte = false;
        uint8_t pending = 0;
        for (uint64_t done = 0; done < size;) {
            const size_t chunk = static_cast<size_t>(std::min<uint64_t>(kChunk, size - done));
            if (!source_.Read(installer_.payloadOffset + position + done, buffer_.data(), chunk)) {
                throw Failure(fmt::format("{}: entry {} {} is cut short", name_, index + 1,
                                          Quoted(entry.name)));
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
            throw Failure(fmt::format(
                "{}: entry {} {} is damaged (checksum {:08x}, packed as "
                "{:08x}); it was not written",
                name_, index + 1, Quoted(entry.name), static_cast<uint32_t>(crc), entry.checksum));
        }
        out.Commit(0666);
    }

    const ByteSource& source_;
    const Installer& installer_;
    const std::string& name_;
    const fs::path dir_;
    const ExtractOptions& options_;
    std::vector<uint8_t> buffer_ = std::vector<uint8_t>(kChunk);
    std::vector<uint8_t> decoded_ = std::vector<uint8_t>(kChunk);
};

bool SameApartFromAsciiCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && FoldedName(a) == FoldedName(b);
}

}  // namespace

fs::path ResolveName(const fs::path& dir, std::string_view name) {
    const std::string host = NameToUtf8(name);
    const fs::path exact = dir / host;
    std::error_code error;
    if (fs::exists(fs::symlink_status(exact, error))) return exact;
    for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
        if (SameApartFromAsciiCase(it->path().filename().string(), host)) return it->path();
    }
    return exact;
}

void ExtractInstaller(const ByteSource& source, const Installer& installer, const std::string& name,
                      const fs::path& dir, const ExtractOptions& options) {
    Extractor(source, installer, name, dir, options).Run();
}

}  // namespace qempack
