// Files that exist only while a command runs: a scratch folder for the link,
// and an output written under a temporary name beside its final place, so
// that a failed command never leaves a half-written file where the result
// belongs. Both are removed when SIGINT or SIGTERM ends the command.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace qempack {

class ScratchDir {
  public:
    ScratchDir();  // in $TMPDIR, else /tmp
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
    int guard_ = -1;
};

class OutputFile {
  public:
    // Makes a new file beside `target`, readable only by its owner until
    // Commit; never one that was there before, nor through a link.
    explicit OutputFile(const std::filesystem::path& target);
    ~OutputFile();  // removes the file unless committed
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    int fd() const { return fd_; }
    const std::filesystem::path& temporary() const { return temporary_; }

    void Write(const void* data, size_t size);
    void WriteAt(uint64_t offset, const void* data, size_t size);
    // Drops what lies at and after `length`; Write goes on from there.
    void CutTo(uint64_t length);
    // Moves on by `size` zero bytes without writing them, leaving a hole
    // where the file system keeps holes; the file's length reaches past
    // them at Commit.
    void SkipZeros(uint64_t size);
    // Gives the file the mode a new file of `mode` would get under the
    // umask, closes it and renames it into place.
    void Commit(unsigned mode);

  private:
    std::filesystem::path target_;
    std::filesystem::path temporary_;
    int fd_ = -1;
    int guard_ = -1;
};

// Reads all of `size` bytes at `offset` of `fd`; false at a short read.
bool ReadFully(int fd, uint64_t offset, void* data, size_t size);

}  // namespace qempack
