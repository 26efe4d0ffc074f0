#include "tools/qempack/scratch_files.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/qempack/failure.h"
#include "tools/qempack/interrupt_cleanup.h"

namespace qempack {
namespace {

namespace fs = std::filesystem;

std::string ErrorText() {
    return std::strerror(errno);
}

// The mask can be read only by setting it, so it is 0 for a moment; no other thread may create
// files meanwhile.
mode_t CurrentUmask() {
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

}  // namespace

ScratchDir::ScratchDir() {
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. The call to mkdtemp below replaces the six X in place, so
    // `pattern` then holds the real name.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/qempack-XXXXXX";
    const HeldInterrupts held;
    if (!mkdtemp(pattern.data())) {
        throw Failure(fmt::format("cannot make a scratch folder {}: {}", pattern, ErrorText()));
    }
    path_ = fs::absolute(pattern);
    guard_ = GuardFolder(path_);
}

ScratchDir::~ScratchDir() {
    std::error_code ignored;
    // Removal comes before Unguard so that an interrupt halfway still finds the folder registered.
    // The error_code form keeps the destructor from throwing.
    fs::remove_all(path_, ignored);
    Unguard(guard_);
}

OutputFile::OutputFile(const fs::path& target) : target_(target) {
    // A bare file name has no parent, so "." stands in. The temporary file shares the target's
    // folder because rename cannot cross file systems.
    const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
    // Named after the target where that stays well inside a name's limit.
    const std::string base = target.filename().string();
    // The longer form adds 16 bytes, so a name of 200 becomes 216, below the usual limit of 255.
    std::string pattern =
        (dir / (base.size() <= 200 ? "." + base + ".qempack-XXXXXX" : ".qempack-XXXXXX")).string();
    const HeldInterrupts held;
    // mkostemp creates with O_EXCL and mode 0600: a name someone else made
    // first, a link among them, is never opened but passed over.
    fd_ = mkostemp(pattern.data(), O_CLOEXEC | O_NOFOLLOW);
    if (fd_ < 0) {
        throw Failure(fmt::format("cannot write {}: {}", target.string(), ErrorText()));
    }
    temporary_ = pattern;
    guard_ = GuardFile(temporary_);
}

OutputFile::~OutputFile() {
    if (fd_ >= 0) close(fd_);
    if (!temporary_.empty()) unlink(temporary_.c_str());
    Unguard(guard_);
}

void OutputFile::Write(const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const ssize_t done = write(fd_, bytes, size);
        if (done < 0 && errno == EINTR) continue;
        // A result of 0 counts as a failure too; retrying it could loop for ever.
        if (done <= 0) {
            throw Failure(fmt::format("cannot write {}: {}", target_.string(),
                                      done < 0 ? ErrorText() : "nothing written"));
        }
        bytes += done;
        size -= static_cast<size_t>(done);
    }
}

void OutputFile::CutTo(uint64_t length) {
    if (ftruncate(fd_, static_cast<off_t>(length)) != 0 ||
        lseek(fd_, static_cast<off_t>(length), SEEK_SET) < 0) {
        throw Failure(fmt::format("cannot write {}: {}", target_.string(), ErrorText()));
    }
}

void OutputFile::WriteAt(uint64_t offset, const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (size > 0) {
        // pwrite leaves the file position alone, so earlier bytes can be patched between calls of
        // Write without moving where the next one goes.
        const ssize_t done = pwrite(fd_, bytes, size, static_cast<off_t>(offset));
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) {
            throw Failure(fmt::format("cannot write {}: {}", target_.string(),
                                      done < 0 ? ErrorText() : "nothing written"));
        }
        bytes += done;
        offset += static_cast<uint64_t>(done);
        size -= static_cast<size_t>(done);
    }
}

void OutputFile::SkipZeros(uint64_t size) {
    if (lseek(fd_, static_cast<off_t>(size), SEEK_CUR) < 0) {
        throw Failure(fmt::format("cannot write {}: {}", target_.string(), ErrorText()));
    }
}

void OutputFile::Commit(unsigned mode) {
    // Zeros skipped at the end are bytes of the file too.
    const off_t end = lseek(fd_, 0, SEEK_CUR);
    struct stat status;
    if (end < 0 || fstat(fd_, &status) != 0 || (status.st_size < end && ftruncate(fd_, end) != 0)) {
        throw Failure(fmt::format("cannot write {}: {}", target_.string(), ErrorText()));
    }
    if (fchmod(fd_, static_cast<mode_t>(mode) & ~CurrentUmask()) != 0) {
        throw Failure(fmt::format("cannot write {}: {}", target_.string(), ErrorText()));
    }
    const int closed = close(fd_);
    fd_ = -1;
    // A delayed write error (a full disk on NFS, for one) shows only here.
    if (closed != 0) {
        throw Failure(fmt::format("cannot write {}: {}", target_.string(), ErrorText()));
    }
    const HeldInterrupts held;
    if (rename(temporary_.c_str(), target_.c_str()) != 0) {
        throw Failure(fmt::format("cannot put {} in place: {}", target_.string(), ErrorText()));
    }
    temporary_.clear();
    Unguard(guard_);
    guard_ = -1;
}

// May have filled part of `data` when it returns false, which covers read errors as well as the
// end of the file.
bool ReadFully(int fd, uint64_t offset, void* data, size_t size) {
    auto* bytes = static_cast<uint8_t*>(data);
    while (size > 0) {
        const ssize_t done = pread(fd, bytes, size, static_cast<off_t>(offset));
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return false;
        bytes += done;
        offset += static_cast<uint64_t>(done);
        size -= static_cast<size_t>(done);
    }
    return true;
}

}  // namespace qempack
