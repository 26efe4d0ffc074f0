#include "tools/qempack/destination_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "tools/qempack/cp437_text.h"
#include "tools/qempack/entry_names.h"
#include "tools/qempack/failure.h"
#include "tools/qempack/source_file.h"

namespace qempack {
namespace {

namespace fs = std::filesystem;

// A directory that changes under us each time it is looked at is given up
// on rather than chased for ever.
constexpr int kAttempts = 8;

std::string ErrorText(int error) {
    return std::strerror(error);
}

mode_t CurrentUmask() {
    // umask has no form that only reads: it returns the old mask while setting a new one, which is
    // undone at once because the mask belongs to the whole process.
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

// Six letters and digits that nobody can foresee, for a temporary name.
std::string RandomSuffix() {
    static constexpr std::string_view kCharacters =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[6];
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        throw Failure(fmt::format("cannot choose a temporary name: {}", ErrorText(errno)));
    }
    std::string suffix;
    // The remainder picks one of the 62 characters: byte 200 gives 200 - 3 * 62 = 14, the letter
    // 'O'.
    for (unsigned char byte : bytes) suffix += kCharacters[byte % kCharacters.size()];
    return suffix;
}

// Makes an entry with `make` at a free temporary name beside `name`, then
// renames it over `name`, so that what stood there is replaced in one step.
// Returns why it could not, or an empty text.
template <typename Make>
std::string ReplaceInOneStep(int dir, const std::string& name, const Make& make) {
    const std::string base = name.size() <= 200 ? "." + name + ".qempack-" : ".qempack-";
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string candidate = base + RandomSuffix();
        if (!make(candidate)) {
            if (errno == EEXIST) continue;
            return ErrorText(errno);
        }
        if (renameat(dir, candidate.c_str(), dir, name.c_str()) != 0) {
            const int error = errno;
            unlinkat(dir, candidate.c_str(), 0);
            return ErrorText(error);
        }
        return {};
    }
    return "no temporary name was free";
}

}  // namespace

OpenDirectory OpenDirectory::Destination(const fs::path& path) {
    std::error_code error;
    // An error here is not final; whether the path can be opened as a directory decides. If it
    // cannot, this error is preferred in the message, as the one nearer the cause. Links in the
    // path are followed, unlike in Enter.
    fs::create_directories(path, error);
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        const int why = errno;
        throw Failure(fmt::format("cannot make the folder {}: {}", ShownPath(path.string()),
                                  error            ? error.message()
                                  : why == ENOTDIR ? std::string("a file is in the way")
                                                   : ErrorText(why)));
    }
    return OpenDirectory(fd, path);
}

OpenDirectory::OpenDirectory(OpenDirectory&& other) noexcept
    : fd_(other.fd_), path_(std::move(other.path_)) {
    // Leaves the descriptor with one owner; -1 tells the other destructor to close nothing.
    other.fd_ = -1;
}

OpenDirectory& OpenDirectory::operator=(OpenDirectory&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) close(fd_);
        fd_ = other.fd_;
        path_ = std::move(other.path_);
        other.fd_ = -1;
    }
    return *this;
}

OpenDirectory::~OpenDirectory() {
    if (fd_ >= 0) close(fd_);
}

// Finds the name under which an entry already exists: the exact one if present, else one of the
// same length that folds alike, else the name as given. Of several that fold alike the lowest in
// byte order wins, so the order of the listing does not matter: "README" comes before "Readme".
std::string OpenDirectory::Match(std::string_view host) const {
    const std::string exact(host);
    struct stat st;
    if (fstatat(fd_, exact.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return exact;
    // A fresh descriptor, because fdopendir takes it over and closedir closes it; fd_ itself has
    // to stay open, and a duplicate would share its reading position.
    const int listed = openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listed < 0) return exact;  // unreadable: only exact names can be reached
    DIR* entries = fdopendir(listed);
    if (!entries) {
        close(listed);
        return exact;
    }
    const std::string folded = FoldedName(host);
    std::string best;
    while (const dirent* entry = readdir(entries)) {
        const std::string_view name = entry->d_name;
        if (name.size() != host.size() || FoldedName(name) != folded) continue;
        if (best.empty() || name < best) best = name;
    }
    closedir(entries);
    return best.empty() ? exact : best;
}

// Opens the directory `name`, making it if `make` is set; gives nothing only when it is absent and
// not to be made. Each pass opens first and acts on the error, and whatever changed in between
// sends it round again, up to kAttempts times.
std::optional<OpenDirectory> OpenDirectory::Enter(const std::string& name, bool make) const {
    const fs::path where = path_ / name;
    const auto failure = [&](std::string_view why) {
        return Failure(
            fmt::format("cannot make the directory {}: {}", ShownPath(where.string()), why));
    };
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const int fd = openat(fd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) return OpenDirectory(fd, where);
        int error = errno;
        if (error == ENOENT) {
            if (!make) return std::nullopt;
            // Even a successful mkdirat goes back to the open above, which yields the descriptor
            // and judges whatever stands at the name by then. EEXIST means somebody else was
            // quicker.
            if (mkdirat(fd_, name.c_str(), 0777) == 0 || errno == EEXIST) continue;
            throw failure(ErrorText(errno));
        }
        // With O_DIRECTORY and O_NOFOLLOW a symbolic link or a plain file ends in one of these two
        // errors; others are final.
        if (error != ELOOP && error != ENOTDIR) throw failure(ErrorText(error));
        // Something other than a directory: what it is, told by the very
        // entry that is opened, and never followed unless it is a link of
        // our own.
        const int link = openat(fd_, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        // O_PATH with O_NOFOLLOW opens the link itself, not its target. ENOENT means the entry
        // vanished since the first open, so the name is tried afresh.
        if (link < 0) {
            if (errno == ENOENT) continue;
            throw failure(ErrorText(errno));
        }
        struct stat st;
        if (fstat(link, &st) != 0) {
            error = errno;
            close(link);
            throw failure(ErrorText(error));
        }
        if (!S_ISLNK(st.st_mode)) {
            close(link);
            throw failure("a file of that name is in the way");
        }
        if (st.st_uid != geteuid()) {
            close(link);
            throw failure(fmt::format(
                "it is a symbolic link that belongs to {}; qempack, run by {}, follows only "
                "links of that user, so nothing is written through it",
                UserName(st.st_uid), UserName(geteuid())));
        }
        char target[PATH_MAX];
        // An empty path makes readlinkat read the link behind the descriptor. It adds no
        // terminator, hence the byte held back for it. errno is saved before close can change it.
        const ssize_t length = readlinkat(link, "", target, sizeof target - 1);
        error = errno;
        close(link);
        if (length < 0) throw failure(ErrorText(error));
        target[length] = '\0';
        // The link's text, read from the link that was judged: a link put
        // at the name since then is not the one followed.
        const int through = openat(fd_, target, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // A relative target was resolved from this directory, as the link itself would be.
        if (through < 0) {
            throw failure(fmt::format("it is a symbolic link to {}: {}", ShownPath(target),
                                      ErrorText(errno)));
        }
        return OpenDirectory(through, where);
    }
    throw failure("it keeps changing while it is entered");
}

// The strict form of Enter: it neither makes a directory nor follows a link. The fstatat after a
// failure only chooses the message, so errno is saved before it.
OpenDirectory OpenDirectory::EnterReal(const std::string& name) const {
    const fs::path where = path_ / name;
    const int fd = openat(fd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) return OpenDirectory(fd, where);
    const int error = errno;
    struct stat st;
    const bool link =
        fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
    throw Failure(fmt::format(
        "cannot make a link in {}: {}", ShownPath(where.string()),
        link ? "it is a symbolic link, and a link is made only where its directory really is, so "
               "that its \"..\" steps stay below the destination"
             : ErrorText(error)));
}

void OpenDirectory::MakeLink(const std::string& name, const std::string& target) const {
    const fs::path where = path_ / name;
    const auto failure = [&](std::string_view why) {
        return Failure(fmt::format("cannot make the link {}: {}", ShownPath(where.string()), why));
    };
    struct stat st;
    if (fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) throw failure(ErrorText(errno));
        if (symlinkat(target.c_str(), fd_, name.c_str()) != 0) throw failure(ErrorText(errno));
        return;
    }
    if (!S_ISLNK(st.st_mode) && !S_ISREG(st.st_mode)) {
        throw failure(S_ISDIR(st.st_mode) ? "a directory of that name is in the way"
                                          : "something that is no file is in the way");
    }
    const std::string why = ReplaceInOneStep(fd_, name, [&](const std::string& at) {
        return symlinkat(target.c_str(), fd_, at.c_str()) == 0;
    });
    if (!why.empty()) throw failure(why);
}

void OpenDirectory::MakeSecondName(const std::string& name, const OpenDirectory& first,
                                   const std::string& firstName) const {
    const fs::path where = path_ / name;
    const auto failure = [&](std::string_view why) {
        return Failure(fmt::format("cannot make {} a second name of {}: {}",
                                   ShownPath(where.string()),
                                   ShownPath((first.path() / firstName).string()), why));
    };
    // The very file at the first name, which a link there would not be.
    const int file = openat(first.fd(), firstName.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    struct stat made;
    if (file < 0 || fstat(file, &made) != 0 || !S_ISREG(made.st_mode)) {
        const int error = errno;
        if (file >= 0) close(file);
        throw failure(file < 0 ? ErrorText(error) : "it is no plain file");
    }
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{file};
    const std::string proc = fmt::format("/proc/self/fd/{}", file);
    const auto link = [&](const std::string& at) {
        return linkat(file, "", fd_, at.c_str(), AT_EMPTY_PATH) == 0 ||
               linkat(AT_FDCWD, proc.c_str(), fd_, at.c_str(), AT_SYMLINK_FOLLOW) == 0;
    };
    struct stat st;
    if (fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) throw failure(ErrorText(errno));
        if (!link(name)) throw failure(ErrorText(errno));
        return;
    }
    if (st.st_dev == made.st_dev && st.st_ino == made.st_ino) return;
    if (!S_ISLNK(st.st_mode) && !S_ISREG(st.st_mode)) {
        throw failure(S_ISDIR(st.st_mode) ? "a directory of that name is in the way"
                                          : "something that is no file is in the way");
    }
    const std::string why = ReplaceInOneStep(fd_, name, link);
    if (!why.empty()) throw failure(why);
}

NewFile::NewFile(const OpenDirectory& dir, std::string name) : dir_(dir), name_(std::move(name)) {
    struct stat st;
    // Checked before anything is written, since otherwise the rename in Commit would fail only
    // after all the data had been copied. A link at the name is not followed; the rename replaces
    // the link itself.
    if (fstatat(dir_.fd(), name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
        throw Failure(
            fmt::format("cannot write {}: a directory of that name is in the way", Shown()));
    }
    // Named after the file where that stays well inside a name's limit.
    const std::string base = name_.size() <= 200 ? "." + name_ + ".qempack-" : ".qempack-";
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string candidate = base + RandomSuffix();
        // O_EXCL makes sure the file is a new one, and mode 0600 keeps it to its owner until
        // Commit sets the final mode.
        fd_ = openat(dir_.fd(), candidate.c_str(),
                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd_ >= 0) {
            temporary_ = candidate;
            return;
        }
        if (errno != EEXIST) break;
    }
    throw Failure(fmt::format("cannot write {}: {}", Shown(), ErrorText(errno)));
}

NewFile::~NewFile() {
    if (fd_ >= 0) close(fd_);
    // A temporary name still set means that Commit did not finish, so the partial file goes and
    // whatever stood at the final name stays.
    if (!temporary_.empty()) unlinkat(dir_.fd(), temporary_.c_str(), 0);
}

std::string NewFile::Shown() const {
    return ShownPath((dir_.path() / name_).string());
}

void NewFile::Write(const void* data, size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (size > 0) {
        // write may take less than it is given: if 4096 of 10000 bytes go out, the next pass
        // offers the other 5904. An interrupted call is repeated, while a result of 0 counts as
        // failure, or the loop might never end.
        const ssize_t done = write(fd_, bytes, size);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) {
            throw Failure(fmt::format("cannot write {}: {}", Shown(),
                                      done < 0 ? ErrorText(errno) : "nothing written"));
        }
        bytes += done;
        size -= static_cast<size_t>(done);
    }
}

// Mode and time are set through the descriptor, so they come before close, and the rename comes
// last: the final name shows only a finished file. After a failure at any step the destructor
// clears up.
void NewFile::Commit(mode_t mode, const struct timespec* modified) {
    // fchmod does not apply the umask by itself: 0666 under a mask of 022 becomes 0644 here.
    if (fchmod(fd_, mode & ~CurrentUmask()) != 0) {
        throw Failure(fmt::format("cannot write {}: {}", Shown(), ErrorText(errno)));
    }
    // The access time is left as it is. The zero time is only a filler, since futimens is not
    // called without `modified`.
    const struct timespec times[2] = {{0, UTIME_OMIT}, modified ? *modified : timespec{0, 0}};
    // A file system that keeps no times of its own says so; the file is whole.
    if (modified != nullptr && futimens(fd_, times) != 0 && errno != EPERM && errno != EOPNOTSUPP &&
        errno != ENOSYS) {
        throw Failure(fmt::format("cannot set the time of {}: {}", Shown(), ErrorText(errno)));
    }
    const int closed = close(fd_);
    // Cleared even if close failed, because the number may already belong to another file and the
    // destructor must not close it again.
    fd_ = -1;
    // A delayed write error (a full disk on NFS, for one) shows only here.
    if (closed != 0) throw Failure(fmt::format("cannot write {}: {}", Shown(), ErrorText(errno)));
    if (renameat(dir_.fd(), temporary_.c_str(), dir_.fd(), name_.c_str()) != 0) {
        throw Failure(fmt::format("cannot put {} in place: {}", Shown(), ErrorText(errno)));
    }
    temporary_.clear();
}

}  // namespace qempack
