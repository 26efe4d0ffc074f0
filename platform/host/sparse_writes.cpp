#include "platform/host/sparse_writes.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

namespace {

constexpr off_t kBlock = 4096;

bool AllZero(const uint8_t* bytes, size_t count) {
    return count == 0 || (bytes[0] == 0 && memcmp(bytes, bytes + 1, count - 1) == 0);
}

int WriteAll(int fd, const uint8_t* bytes, size_t count, off_t offset) {
    size_t written = 0;
    while (written < count) {
        ssize_t n =
            pwrite(fd, bytes + written, count - written, offset + static_cast<off_t>(written));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return kWroteNothing;
        written += static_cast<size_t>(n);
    }
    return 0;
}

}  // namespace

int WriteWithHoles(int fd, const uint8_t* bytes, size_t count, off_t offset, off_t fresh) {
    if (fresh < 0 || offset + static_cast<off_t>(count) <= fresh) {
        return WriteAll(fd, bytes, count, offset);
    }
    size_t data = 0;  // where the run of bytes still to be written starts
    size_t at = 0;
    bool endsInHole = false;
    while (at < count) {
        const off_t place = offset + static_cast<off_t>(at);
        const size_t toBoundary = static_cast<size_t>(kBlock - place % kBlock);
        const size_t block = toBoundary < count - at ? toBoundary : count - at;
        const bool hole = place >= fresh && place % kBlock == 0 && AllZero(bytes + at, block);
        if (hole) {
            const int error =
                WriteAll(fd, bytes + data, at - data, offset + static_cast<off_t>(data));
            if (error != 0) return error;
            data = at + block;
        }
        endsInHole = hole;
        at += block;
    }
    const int error = WriteAll(fd, bytes + data, count - data, offset + static_cast<off_t>(data));
    if (error != 0) return error;
    // Nothing lies behind `fresh`: lengthening never cuts what is there.
    if (endsInHole && ftruncate(fd, offset + static_cast<off_t>(count)) != 0) return errno;
    return 0;
}

size_t CopyWithHoles(int from, off_t* in, int to, off_t* out, size_t count, off_t fresh,
                     int& error) {
    error = 0;
    size_t done = 0;
    bool endsInHole = false;
    while (done < count) {
        size_t chunk = count - done;
        if (fresh >= 0 && *out >= fresh) {
            // The source's next data, and the hole behind it. Behind the
            // last data the rest of the file is a hole; behind its end is
            // nothing, which the caller's read finds. (Only positions are
            // used on these descriptors, never their own offsets.)
            off_t data = lseek(from, *in, SEEK_DATA);
            if (data < 0) {
                if (errno != ENXIO) break;
                data = lseek(from, 0, SEEK_END);
                if (data <= *in) break;
            }
            if (data > *in) {
                const size_t skip = static_cast<size_t>(data - *in) < chunk
                                        ? static_cast<size_t>(data - *in)
                                        : chunk;
                *in += static_cast<off_t>(skip);
                *out += static_cast<off_t>(skip);
                done += skip;
                endsInHole = true;
                continue;
            }
            const off_t hole = lseek(from, *in, SEEK_HOLE);
            if (hole > *in && static_cast<size_t>(hole - *in) < chunk) {
                chunk = static_cast<size_t>(hole - *in);
            }
        }
        ssize_t n = copy_file_range(from, in, to, out, chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = n < 0 ? errno : 0;
            break;
        }
        done += static_cast<size_t>(n);
        endsInHole = false;
    }
    if (endsInHole && ftruncate(to, *out) != 0 && error == 0) error = errno;
    return done;
}
