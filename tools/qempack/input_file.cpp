/*
 * Reads a whole regular file into memory through one descriptor, so that the type and size checks
 * and the reads concern the same open file even if its name is replaced meanwhile. The size is
 * tested twice, by fstat before memory is taken and by what the reads deliver.
 */
#include "tools/qempack/input_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tools/qempack/cp437_text.h"
#include "tools/qempack/failure.h"

namespace qempack {

InputFile ReadInputFile(const std::filesystem::path& path, size_t limit, std::string_view what) {
    const auto refuse = [&](std::string_view reason) {
        return Failure(
            fmt::format("{}: cannot read the {}: {}", ShownPath(path.string()), what, reason));
    };
    // Not blocking: opening a named pipe would otherwise wait for a writer.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) throw refuse(errno == ENOENT ? "no such file" : std::strerror(errno));
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};
    struct stat st;
    if (fstat(fd, &st) != 0) throw refuse(std::strerror(errno));
    if (!S_ISREG(st.st_mode)) throw refuse("not a regular file");
    if (static_cast<uint64_t>(st.st_size) > limit) {
        throw refuse(
            fmt::format("it is {} bytes, more than the {} a {} may hold", st.st_size, limit, what));
    }
    // One byte more than the limit: with a limit of 10 the buffer takes 11, and 11 bytes read
    // prove the file too long. Device and inode come from the open descriptor, so they belong to
    // the file that is read.
    InputFile file{std::string(limit + 1, '\0'), st.st_dev, st.st_ino};
    // Read one byte past the limit: a file that grew meanwhile is refused too.
    size_t got = 0;
    // read may deliver less than was asked, so this goes on until the end of the file or a full
    // buffer.
    while (got < file.bytes.size()) {
        const ssize_t done = read(fd, file.bytes.data() + got, file.bytes.size() - got);
        if (done < 0 && errno == EINTR) continue;
        if (done < 0) throw refuse(std::strerror(errno));
        if (done == 0) break;
        got += static_cast<size_t>(done);
    }
    if (got > limit) {
        throw refuse(fmt::format("it holds more than the {} bytes a {} may hold", limit, what));
    }
    file.bytes.resize(got);
    return file;
}

}  // namespace qempack
