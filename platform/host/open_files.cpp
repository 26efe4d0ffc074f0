#include "platform/host/open_files.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include "platform/host/current_dir.h"
#include "platform/host/dos_errors.h"
#include "platform/host/sparse_writes.h"

namespace {

// The installer has at most three files open at once (the archive copy, a
// stored file and the file it is decoded into); the table leaves room for
// more, and the buffers go to the first files that ask.
constexpr int kKeptFiles = 16;
constexpr int kBuffers = 4;
// As large as the buffers of the host's own copying tools: a large file
// costs a system call per 128 KiB instead of one per block of the caller.
constexpr size_t kBufferBytes = 128 * 1024;

struct OpenFile {
    bool used;
    int fd;
    int mode;
    // A file the layer has just made, which nothing else can have open,
    // learns its device and inode only when another file is opened.
    bool identified;
    dev_t device;
    ino_t inode;
    off_t position;
    off_t length;  // -1 while it has to be asked of the kernel
    int buffer;    // -1 when the file has none
    // Read-ahead: the file's bytes from `start`, `filled` of them. Write-
    // behind: `filled` bytes that belong at `start`, not yet written.
    off_t start;
    size_t filled;
    // Behind this the file holds nothing yet, for a file the layer made
    // (sparse_writes.h); -1 for any other, all of whose bytes are written.
    off_t fresh;
};

OpenFile gFiles[kKeptFiles];
alignas(4096) uint8_t gBufferBytes[kBuffers][kBufferBytes];
bool gBufferTaken[kBuffers];

OpenFile* Find(int fd) {
    for (OpenFile& file : gFiles) {
        if (file.used && file.fd == fd) return &file;
    }
    return nullptr;
}

bool SameFile(const OpenFile& a, const OpenFile& b) {
    return &a != &b && b.used && a.identified && b.identified && a.device == b.device &&
           a.inode == b.inode;
}

void Written(OpenFile& file, off_t end) {
    if (file.fresh >= 0 && end > file.fresh) file.fresh = end;
}

// Writes the pending bytes. A failure drops them (what the kernel took is
// on disk, the rest is lost as on a full DOS disk) and gives the number;
// 0 when all went.
uint16_t WritePending(OpenFile& file) {
    const uint8_t* bytes = gBufferBytes[file.buffer];
    uint16_t error = 0;
    const int failure = WriteWithHoles(file.fd, bytes, file.filled, file.start, file.fresh);
    // A full disk is 101 there.
    if (failure != 0) error = failure == kWroteNothing ? kErrorDiskWrite : DosErrorFor(failure);
    Written(file, file.start + static_cast<off_t>(file.filled));
    file.filled = 0;
    return error;
}

void Flush(OpenFile& file, Place at) {
    if (file.mode != O_WRONLY || file.buffer < 0 || file.filled == 0) return;
    uint16_t error = WritePending(file);
    if (error != 0) FailStop(error, at);
}

// Another handle of the same file may have written it or may hold writes
// of its own: those are flushed, and no read-ahead or length is trusted
// for the file from then on until asked again. True when there was one.
bool SettleOthers(OpenFile& file, Place at) {
    bool shared = false;
    for (OpenFile& other : gFiles) {
        if (!SameFile(file, other)) continue;
        shared = true;
        Flush(other, at);
        other.length = -1;
        if (other.mode == O_RDONLY) other.filled = 0;
    }
    if (shared) {
        file.length = -1;
        if (file.mode == O_RDONLY) file.filled = 0;
    }
    return shared;
}

void ReleaseBuffer(OpenFile& file) {
    if (file.buffer >= 0) gBufferTaken[file.buffer] = false;
    file.buffer = -1;
    file.filled = 0;
}

size_t ReadAt(int fd, void* buffer, size_t wanted, off_t offset, Place at) {
    uint8_t* bytes = static_cast<uint8_t*>(buffer);
    size_t got = 0;
    while (got < wanted) {
        ssize_t n = pread(fd, bytes + got, wanted - got, offset + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) FailStop(DosErrorFor(errno), at);
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    return got;
}

}  // namespace

bool KeepOpenFile(int fd, int mode, const struct stat* status) {
    OpenFile* file = nullptr;
    for (OpenFile& free : gFiles) {
        if (!free.used) {
            file = &free;
            break;
        }
    }
    if (file == nullptr) return false;
    NoteFilesOpen(true);
    *file = {true, fd, mode, status != nullptr, 0, 0, 0, 0, -1, 0, 0, status == nullptr ? 0 : -1};
    if (status != nullptr) {
        file->device = status->st_dev;
        file->inode = status->st_ino;
        file->length = status->st_size;
        // Those made new by the layer learn who they are now, so that this
        // open is told apart from them or found to be one of them.
        for (OpenFile& other : gFiles) {
            struct stat known;
            if (!other.used || other.identified || fstat(other.fd, &known) != 0) continue;
            other.identified = true;
            other.device = known.st_dev;
            other.inode = known.st_ino;
        }
    }
    // Only regular files are buffered: a device or a pipe answers each call
    // as it comes, and has no length to keep.
    if (status == nullptr || S_ISREG(status->st_mode)) {
        for (int b = 0; b < kBuffers; ++b) {
            if (!gBufferTaken[b]) {
                gBufferTaken[b] = true;
                file->buffer = b;
                break;
            }
        }
    } else {
        file->length = -1;
    }
    // Handles of the same file opened before this one no longer know its
    // length: this open may have cut it.
    for (OpenFile& other : gFiles) {
        if (SameFile(*file, other)) other.length = -1;
    }
    return true;
}

int KeptMode(int fd) {
    const OpenFile* file = Find(fd);
    return file != nullptr ? file->mode : -1;
}

void FlushAndForget(int fd, Place at) {
    OpenFile* file = Find(fd);
    if (file == nullptr) return;
    Flush(*file, at);
    ForgetOpenFile(fd);
}

void ForgetOpenFile(int fd) {
    OpenFile* file = Find(fd);
    if (file == nullptr) return;
    for (OpenFile& other : gFiles) {
        if (SameFile(*file, other)) other.length = -1;
    }
    ReleaseBuffer(*file);
    file->used = false;
    for (const OpenFile& other : gFiles) {
        if (other.used) return;
    }
    NoteFilesOpen(false);
}

size_t ReadKept(int fd, void* buffer, size_t wanted, Place at) {
    OpenFile& file = *Find(fd);
    uint8_t* out = static_cast<uint8_t*>(buffer);
    size_t got = 0;
    if (file.buffer < 0 || SettleOthers(file, at)) {
        got = ReadAt(fd, out, wanted, file.position, at);
        file.position += static_cast<off_t>(got);
        return got;
    }
    uint8_t* ahead = gBufferBytes[file.buffer];
    while (got < wanted) {
        size_t rest = wanted - got;
        if (file.position >= file.start &&
            file.position < file.start + static_cast<off_t>(file.filled)) {
            size_t from = static_cast<size_t>(file.position - file.start);
            size_t n = file.filled - from < rest ? file.filled - from : rest;
            memcpy(out + got, ahead + from, n);
            got += n;
            file.position += static_cast<off_t>(n);
            continue;
        }
        if (rest >= kBufferBytes) {
            size_t n = ReadAt(fd, out + got, rest, file.position, at);
            got += n;
            file.position += static_cast<off_t>(n);
            break;
        }
        file.start = file.position;
        file.filled = 0;
        file.filled = ReadAt(fd, ahead, kBufferBytes, file.position, at);
        if (file.filled == 0) break;
    }
    return got;
}

void WriteKept(int fd, const void* buffer, size_t count, Place at) {
    OpenFile& file = *Find(fd);
    bool shared = SettleOthers(file, at);
    if (file.buffer >= 0 && !shared && count < kBufferBytes) {
        uint8_t* behind = gBufferBytes[file.buffer];
        bool follows =
            file.filled > 0 && file.position == file.start + static_cast<off_t>(file.filled);
        if (file.filled > 0 && (!follows || file.filled + count > kBufferBytes)) Flush(file, at);
        if (file.filled == 0) file.start = file.position;
        memcpy(behind + file.filled, buffer, count);
        file.filled += count;
        if (file.filled == kBufferBytes) Flush(file, at);
    } else {
        Flush(file, at);
        const int failure = WriteWithHoles(fd, static_cast<const uint8_t*>(buffer), count,
                                           file.position, file.fresh);
        if (failure != 0) {
            FailStop(failure == kWroteNothing ? kErrorDiskWrite : DosErrorFor(failure), at);
        }
        Written(file, file.position + static_cast<off_t>(count));
    }
    file.position += static_cast<off_t>(count);
    if (file.length >= 0 && file.position > file.length) file.length = file.position;
}

size_t CopyKept(int fromFd, int toFd, size_t count, Place readAt, Place writeAt) {
    OpenFile& from = *Find(fromFd);
    OpenFile& to = *Find(toFd);
    size_t done = 0;
    if (from.buffer >= 0 && !SettleOthers(from, readAt) && from.position >= from.start &&
        from.position < from.start + static_cast<off_t>(from.filled)) {
        size_t at = static_cast<size_t>(from.position - from.start);
        size_t n = from.filled - at < count ? from.filled - at : count;
        WriteKept(toFd, gBufferBytes[from.buffer] + at, n, writeAt);
        from.position += static_cast<off_t>(n);
        done = n;
    }
    // A rest that the buffers would take in one or two calls anyway is left
    // to them: so small files keep sharing the archive's read-ahead.
    if (count - done < kBufferBytes) return done;
    SettleOthers(from, readAt);
    SettleOthers(to, writeAt);
    Flush(to, writeAt);
    off_t in = from.position;
    off_t out = to.position;
    int error = 0;
    done += CopyWithHoles(fromFd, &in, toFd, &out, count - done, to.fresh, error);
    if (error == ENOSPC || error == EDQUOT || error == EFBIG) FailStop(DosErrorFor(error), writeAt);
    // A short copy stops at the end of `from`, which the caller's read
    // reports, or at a pair of files the kernel cannot copy between
    // (another file system, a device, an old kernel).
    from.position = in;
    to.position = out;
    Written(to, out);
    if (to.length >= 0 && to.position > to.length) to.length = to.position;
    return done;
}

void SeekKept(int fd, off_t offset, Place at) {
    OpenFile& file = *Find(fd);
    Flush(file, at);
    file.position = offset;
}

off_t KeptPosition(int fd) {
    return Find(fd)->position;
}

off_t KeptLength(int fd, Place at) {
    OpenFile& file = *Find(fd);
    if (SettleOthers(file, at) || file.length < 0) {
        Flush(file, at);
        struct stat status;
        if (fstat(fd, &status) != 0) FailStop(DosErrorFor(errno), at);
        file.length = status.st_size;
        return status.st_size;
    }
    return file.length;
}

void FlushKept(int fd, Place at) {
    OpenFile* file = Find(fd);
    if (file != nullptr) Flush(*file, at);
}

void FlushAllKept(Place at) {
    for (OpenFile& file : gFiles) {
        if (file.used) Flush(file, at);
    }
}

bool TryFlushAllKept() {
    bool all = true;
    for (OpenFile& file : gFiles) {
        if (!file.used || file.mode != O_WRONLY || file.buffer < 0 || file.filled == 0) continue;
        // Written from a copy, so that a failure keeps the bytes for the
        // flush that reports it.
        const size_t pending = file.filled;
        const uint8_t* bytes = gBufferBytes[file.buffer];
        size_t written = 0;
        while (written < pending) {
            ssize_t n = pwrite(file.fd, bytes + written, pending - written,
                               file.start + static_cast<off_t>(written));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            written += static_cast<size_t>(n);
        }
        if (written == pending) {
            file.filled = 0;
        } else {
            // What went is on disk; the rest waits at its place in the file.
            memmove(gBufferBytes[file.buffer], bytes + written, pending - written);
            file.start += static_cast<off_t>(written);
            file.filled = pending - written;
            all = false;
        }
    }
    return all;
}
