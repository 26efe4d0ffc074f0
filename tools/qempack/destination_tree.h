// Writing below an extract's destination by open directories rather than by
// paths. qempack often runs as root in folders other users can write; each
// directory is entered by its descriptor and each file made in the one it
// looked at, so that a symbolic link or a renamed directory met on the way
// cannot send a write elsewhere. A symbolic link in the destination is
// entered only when it belongs to the user running qempack, as Linux's
// protected symlinks allow in shared folders; the destination itself is the
// user's own choice and may lead through any link.
#pragma once

#include <sys/types.h>
#include <time.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qempack {

class OpenDirectory {
  public:
    // The destination, made (with its parents) if missing. Throws Failure.
    static OpenDirectory Destination(const std::filesystem::path& path);

    OpenDirectory(OpenDirectory&& other) noexcept;
    OpenDirectory& operator=(OpenDirectory&& other) noexcept;
    ~OpenDirectory();

    int fd() const { return fd_; }
    // Where it is, for messages.
    const std::filesystem::path& path() const { return path_; }

    // The entry here that `host` (a UTF-8 name) stands for, as the host
    // installer matches names: that very name when it exists, else the
    // first in byte order that differs from it only in the case of ASCII
    // letters, else `host` itself.
    std::string Match(std::string_view host) const;

    // The directory `name` here, made first when `make` and it is missing;
    // nothing when it is missing and not to be made. Throws Failure when a
    // file is in the way or it is a symbolic link of another user.
    std::optional<OpenDirectory> Enter(const std::string& name, bool make) const;

    // The real directory `name` here, never through a symbolic link, whoever
    // it belongs to: where a link is made, its ".." steps count from here.
    // Throws Failure when it is missing, a link or no directory.
    OpenDirectory EnterReal(const std::string& name) const;

    // Makes the symbolic link `name` here with the text `target`: over a
    // link or a plain file of that name (made under a temporary name and
    // renamed over it), never over a directory or anything else. Throws
    // Failure.
    void MakeLink(const std::string& name, const std::string& target) const;

    // Makes `name` here another name of the file `firstName` in `first`,
    // found there without following a link, over a link or a plain file of
    // that name as MakeLink goes over one. Throws Failure.
    void MakeSecondName(const std::string& name, const OpenDirectory& first,
                        const std::string& firstName) const;

  private:
    OpenDirectory(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}

    int fd_;
    std::filesystem::path path_;
};

// A file that takes `name` in `dir` only when committed: written under a
// temporary name of its own beside it and renamed over whatever has the
// name, so that a symbolic link there is replaced rather than followed, the
// other names of a hard link keep their content, and a failed write (a full
// disk) leaves the old file as it was and no partial one.
class NewFile {
  public:
    NewFile(const OpenDirectory& dir, std::string name);  // throws Failure
    ~NewFile();  // removes the temporary file unless committed
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;

    void Write(const void* data, size_t size);
    // Gives it the mode a new file of `mode` gets under the umask and, unless
    // null, the modification time, closes it and renames it into place.
    void Commit(mode_t mode, const struct timespec* modified = nullptr);

  private:
    std::string Shown() const;

    const OpenDirectory& dir_;
    std::string name_;
    std::string temporary_;
    int fd_ = -1;
};

}  // namespace qempack
