// The recording platform's files: DOS drive C: is a scratch folder (the
// folder the recording installer starts in), every name in it kept in upper
// case so that names match whatever their case, as on DOS. The installer's
// own program lies there too. Each operation spends disk time on the clock.
#include "platform/files.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/failure.h"
#include "platform/recorder/recorder_files.h"
#include "platform/recorder/recording.h"

namespace {

constexpr uint16_t kErrorFileNotOpen = 103;
constexpr uint16_t kErrorNoMoreFiles = 18;

// Held without a trailing slash, because Resolve and OwnProgramPath add their own "/" after it.
std::string root;                     // the host folder standing for C:\ .
std::vector<std::string> currentDir;  // below the root, upper case
// Set by each FindEntry and kept until the next one; reading it does not clear it, unlike
// ioResult.
uint16_t searchResult = 0;
uint16_t ioResult = 0;

// `host` is filled in only when `error` is 0. Empty `parts` with no error means the root itself,
// which callers that need a file or a new directory must refuse.
struct Resolved {
    uint16_t error;  // 0, or the DOS error number
    std::vector<std::string> parts;
    std::string host;
};

std::string Text(const ShortString& text) {
    return std::string(reinterpret_cast<const char*>(text.text), text.length);
}

// The length is a single byte, so text beyond 255 characters is cut off.
void Assign(ShortString& to, const std::string& text) {
    to.length = static_cast<uint8_t>(text.size() < 255 ? text.size() : 255);
    memcpy(to.text, text.data(), to.length);
}

char Upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// A DOS path resolved as DOS does, "." and ".." in the text, against the
// current directory unless it starts at the root.
Resolved Resolve(const std::string& path) {
    Resolved resolved{0, {}, {}};
    std::string rest = path;
    // Only the drive letter is dropped here. "C:SUB" therefore stays relative to the current
    // directory, while "C:\SUB" starts at the root.
    if (rest.size() >= 2 && rest[1] == ':') {
        if (Upper(rest[0]) != 'C') {
            resolved.error = kErrorInvalidDrive;
            return resolved;
        }
        rest = rest.substr(2);
    }
    if (rest.empty() || (rest[0] != '\\' && rest[0] != '/')) resolved.parts = currentDir;
    std::string part;
    // The loop runs one step past the end and sees a made-up backslash there, so the last part is
    // handled like the others. With GAMES current, "sub\..\x.dat" pushes SUB, pops it and pushes
    // X.DAT, giving GAMES, X.DAT.
    for (size_t at = 0; at <= rest.size(); ++at) {
        const char c = at < rest.size() ? rest[at] : '\\';
        if (c != '\\' && c != '/') {
            part += Upper(c);
            continue;
        }
        if (part == "..") {
            // At the root ".." has nothing to remove and is ignored, so the parts cannot climb
            // above the root folder.
            if (!resolved.parts.empty()) resolved.parts.pop_back();
        } else if (!part.empty() && part != ".") {
            // Wildcards and a second colon cannot be part of a name here. A NUL must be refused
            // because the host calls take C strings and would see a shorter path than the one
            // resolved.
            if (part.find_first_of("*?:") != std::string::npos || part.find('\0') != part.npos ||
                part.size() > 255) {
                resolved.error = kErrorPathNotFound;
                return resolved;
            }
            resolved.parts.push_back(part);
        }
        part.clear();
    }
    resolved.host = root;
    for (const std::string& p : resolved.parts) resolved.host += "/" + p;
    return resolved;
}

// The root is "C:\" with its backslash; any other directory has none at the end, as in
// "C:\GAMES\DATA".
std::string DosForm(const std::vector<std::string>& parts) {
    std::string dos = "C:";
    for (const std::string& p : parts) dos += "\\" + p;
    return parts.empty() ? dos + "\\" : dos;
}

// The DOS number for a failed host call on a name.
uint16_t ErrorFor(int error, bool file) {
    switch (error) {
        case ENOENT:
            // `file` says what the caller was after: a missing name is a missing file for open,
            // erase and rename, but a missing path when making a directory.
            return file ? kErrorFileNotFound : kErrorPathNotFound;
        case ENOTDIR:
            return kErrorPathNotFound;
        case EMFILE:
        case ENFILE:
            return kErrorTooManyOpenFiles;
        case ENOSPC:
            return kErrorDiskWrite;
        default:
            return kErrorAccessDenied;
    }
}

// FailStop ends the process, so a caller that gets a result back has a usable host path with at
// least one part.
Resolved ResolveOrStop(const ShortString& name, Place at) {
    Resolved resolved = Resolve(Text(name));
    if (resolved.error != 0) FailStop(resolved.error, at);
    if (resolved.parts.empty()) FailStop(kErrorPathNotFound, at);  // the root is no file
    return resolved;
}

void RequireOpen(const FileHandle& file, Place at) {
    if (!file.open) FailStop(kErrorFileNotOpen, at);
}

void Open(FileHandle& file, uint8_t recordSize, int flags, Place at) {
    SpendOperation();
    // A handle still open is closed first, otherwise its descriptor would be overwritten below and
    // lost. That close is charged to the clock as an operation of its own.
    if (file.open) CloseFile(file, at);
    const Resolved resolved = ResolveOrStop(file.name, at);
    struct stat st;
    if (stat(resolved.host.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        FailStop(kErrorAccessDenied, at);
    }
    int fd = open(resolved.host.c_str(), flags | O_CLOEXEC, 0644);
    // A file that may only be read (the running program itself) still opens.
    if (fd < 0 && (errno == EACCES || errno == ETXTBSY) && !(flags & O_CREAT)) {
        fd = open(resolved.host.c_str(), O_RDONLY | O_CLOEXEC);
    }
    if (fd < 0) FailStop(ErrorFor(errno, true), at);
    file.native = fd;
    // Must not be 0: ReadBlockCounted and FileLength divide by it.
    file.recordSize = recordSize;
    file.open = true;
}

off_t Position(const FileHandle& file, Place at) {
    const off_t position = lseek(file.native, 0, SEEK_CUR);
    if (position < 0) FailStop(kErrorAccessDenied, at);
    return position;
}

off_t Length(const FileHandle& file, Place at) {
    struct stat st;
    if (fstat(file.native, &st) != 0) FailStop(kErrorAccessDenied, at);
    return st.st_size;
}

// Repeats until `wanted` bytes have moved, since the host may move fewer at a time or be
// interrupted by a signal. A smaller result means the host call returned 0, for a read the end of
// the file; other errors stop the program. The clock is charged once, for the bytes really moved.
size_t Transfer(FileHandle& file, void* buffer, size_t wanted, bool writing, Place at) {
    size_t done = 0;
    while (done < wanted) {
        const ssize_t n =
            writing ? write(file.native, static_cast<uint8_t*>(buffer) + done, wanted - done)
                    : read(file.native, static_cast<uint8_t*>(buffer) + done, wanted - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) FailStop(writing && errno == ENOSPC ? kErrorDiskWrite : kErrorAccessDenied, at);
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    SpendTransfer(static_cast<uint32_t>(done));
    return done;
}

// Returns the DOS error instead of stopping, so that MakeDir can stop on it and MakeDirUnchecked
// can keep it for TakeIoResult. An existing directory is an error here too.
uint16_t MakeDirectory(const ShortString& path) {
    SpendOperation();
    const Resolved resolved = Resolve(Text(path));
    if (resolved.error != 0) return resolved.error;
    if (resolved.parts.empty()) return kErrorAccessDenied;
    if (mkdir(resolved.host.c_str(), 0755) != 0) {
        return errno == EEXIST ? kErrorAccessDenied : ErrorFor(errno, false);
    }
    return 0;
}

}  // namespace

// Must run before any other call in this file, as every path is built on `root`.
void StartFiles(const char* rootFolder) {
    root = rootFolder;
    currentDir.clear();
}

void OpenExisting(FileHandle& file, uint8_t recordSize, Place at) {
    Open(file, recordSize, O_RDWR, at);
}

void CreateEmpty(FileHandle& file, uint8_t recordSize, Place at) {
    Open(file, recordSize, O_RDWR | O_CREAT | O_TRUNC, at);
}

// The recording's drive is a scratch folder of its own that nobody else
// writes to: its own files need no more care than any other.
void CreateOwn(FileHandle& file, uint8_t recordSize, Place at) {
    CreateEmpty(file, recordSize, at);
}

void OpenOwn(FileHandle& file, uint8_t recordSize, Place at) {
    OpenExisting(file, recordSize, at);
}

void EraseOwn(FileHandle& file, Place at) {
    EraseFile(file, at);
}

void CloseFile(FileHandle& file, Place at) {
    RequireOpen(file, at);
    SpendOperation();
    close(file.native);
    file.open = false;
    file.native = -1;
}

// The recording's scratch files are thrown away with their times; DOS
// keeps a stamp in its file table until the close, which costs no disk time.
void StampFile(FileHandle&, const FileStamp&, Place) {}

void ReadBlock(FileHandle& file, void* buffer, uint16_t count, Place at) {
    RequireOpen(file, at);
    // Widened before multiplying, because the product of count and record size can exceed 16 bits.
    const size_t wanted = static_cast<size_t>(count) * file.recordSize;
    // A short read is fatal here; callers that expect the end of the file use ReadBlockCounted.
    if (Transfer(file, buffer, wanted, false, at) != wanted) FailStop(kErrorReadPastEnd, at);
}

uint16_t ReadBlockCounted(FileHandle& file, void* buffer, uint16_t count, Place at) {
    RequireOpen(file, at);
    const size_t got =
        Transfer(file, buffer, static_cast<size_t>(count) * file.recordSize, false, at);
    // Only whole records are counted. With 300 bytes left and records of 128, the result is 2,
    // though all 300 bytes were read and the file position is past them.
    return static_cast<uint16_t>(got / file.recordSize);
}

void WriteBlock(FileHandle& file, const void* buffer, uint16_t count, Place at) {
    RequireOpen(file, at);
    const size_t wanted = static_cast<size_t>(count) * file.recordSize;
    if (Transfer(file, const_cast<void*>(buffer), wanted, true, at) != wanted) {
        FailStop(kErrorDiskWrite, at);
    }
}

void SeekRecord(FileHandle& file, FileOffset record, Place at) {
    RequireOpen(file, at);
    if (record < 0 ||
        lseek(file.native, static_cast<off_t>(record) * file.recordSize, SEEK_SET) < 0) {
        FailStop(kErrorAccessDenied, at);
    }
}

FileOffset FileLength(FileHandle& file, Place at) {
    RequireOpen(file, at);
    return static_cast<FileOffset>(Length(file, at) / file.recordSize);
}

bool AtEnd(FileHandle& file, Place at) {
    RequireOpen(file, at);
    // Not a test for equality, since SeekRecord can leave the position beyond the end.
    return Position(file, at) >= Length(file, at);
}

// Works from the handle's name, not its descriptor. If the name is a link, the link goes and its
// target stays.
void EraseFile(FileHandle& file, Place at) {
    SpendOperation();
    const Resolved resolved = ResolveOrStop(file.name, at);
    if (unlink(resolved.host.c_str()) != 0) FailStop(ErrorFor(errno, true), at);
}

void RenameFile(FileHandle& file, const ShortString& name, Place at) {
    SpendOperation();
    const Resolved from = ResolveOrStop(file.name, at);
    const Resolved to = ResolveOrStop(name, at);
    struct stat st;
    // An existing file at the new name is replaced by rename; only a directory there is refused.
    if (stat(to.host.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) FailStop(kErrorAccessDenied, at);
    if (rename(from.host.c_str(), to.host.c_str()) != 0) FailStop(ErrorFor(errno, true), at);
    // The handle takes the new name only after the rename succeeded, so later operations on it
    // find the file.
    AssignText(file.name, name);
}

void OwnProgramPath(ShortString& path) {
    char self[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    // readlink writes no terminating NUL, so the string is built from the returned length.
    std::string own = length > 0 ? std::string(self, static_cast<size_t>(length)) : "";
    std::string dos = "C:\\PROC\\SELF\\EXE";
    // The slash is part of the comparison, so that with root /tmp/rec a program in /tmp/rec2 does
    // not count as inside. /tmp/rec/INSTALL.RUN becomes C:\INSTALL.RUN; a program outside the root
    // keeps the fixed path above.
    if (own.size() > root.size() + 1 && own.compare(0, root.size() + 1, root + "/") == 0) {
        dos = "C:\\" + own.substr(root.size() + 1);
        for (char& c : dos) c = c == '/' ? '\\' : Upper(c);
    }
    Assign(path, dos);
}

void CurrentDir(ShortString& path, Place) {
    Assign(path, DosForm(currentDir));
}

void ChangeDir(const ShortString& path, Place at) {
    // Uses Resolve rather than ResolveOrStop because the root, which has no parts, is a valid
    // directory to change to.
    const Resolved resolved = Resolve(Text(path));
    if (resolved.error != 0) FailStop(resolved.error, at);
    struct stat st;
    if (stat(resolved.host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        FailStop(kErrorPathNotFound, at);
    }
    currentDir = resolved.parts;
}

void EnterSubdirectory(const ShortString& name, Place at) {
    ChangeDir(name, at);
}

// A link in the recording's folder, as the host installer makes one: its
// directory reached through directories only, nothing but a link or a file
// replaced at its name. Its text names the recording's upper-case names.
void MakeLink(const ShortString& path, const ShortString& target, Place at) {
    SpendOperation();
    const Resolved resolved = ResolveOrStop(path, at);
    std::string parent = root;
    // Checks each directory above the link, leaving out the last part, with lstat so that a link
    // on the way is seen and refused rather than followed. Afterwards `parent` is the folder that
    // will hold the link.
    for (size_t i = 0; i + 1 < resolved.parts.size(); ++i) {
        parent += "/" + resolved.parts[i];
        struct stat st;
        if (lstat(parent.c_str(), &st) != 0) FailStop(kErrorPathNotFound, at);
        if (!S_ISDIR(st.st_mode)) {
            FailStop(S_ISLNK(st.st_mode) ? kErrorAccessDenied : kErrorPathNotFound, at);
        }
    }
    struct stat st;
    if (lstat(resolved.host.c_str(), &st) == 0 && !S_ISLNK(st.st_mode) && !S_ISREG(st.st_mode)) {
        FailStop(kErrorAccessDenied, at);
    }
    // The target is stored as text, only upper-cased: it is not resolved and need not exist.
    std::string text = Text(target);
    for (char& c : text) c = Upper(c);
    // The link is made under a temporary name in the same folder and then renamed, so the final
    // name changes from old to new in one step. A leftover temporary is removed first, because
    // symlink fails on an existing name.
    const std::string temporary = parent + "/.QEM-LINK";
    unlink(temporary.c_str());
    if (symlink(text.c_str(), temporary.c_str()) != 0 ||
        rename(temporary.c_str(), resolved.host.c_str()) != 0) {
        // Saved before the clean-up, whose unlink may change errno.
        const int error = errno;
        unlink(temporary.c_str());
        FailStop(ErrorFor(error, true), at);
    }
}

void MakeDir(const ShortString& path, Place at) {
    const uint16_t error = MakeDirectory(path);
    if (error != 0) FailStop(error, at);
}

void MakeDirUnchecked(const ShortString& path) {
    ioResult = MakeDirectory(path);
}

// Reading the result clears it, so a second call returns 0 until another MakeDirUnchecked fails.
uint16_t TakeIoResult() {
    const uint16_t result = ioResult;
    ioResult = 0;
    return result;
}

// Failures are only noted in searchResult, never fatal. Of the mask, just the directory bit
// matters: without it a directory is reported as no match, while a file matches whatever the mask.
void FindEntry(const ShortString& path, uint8_t attributeMask) {
    SpendOperation();
    const Resolved resolved = Resolve(Text(path));
    struct stat st;
    if (resolved.error != 0) {
        searchResult = resolved.error;
    } else if (stat(resolved.host.c_str(), &st) != 0) {
        searchResult = errno == ENOENT ? kErrorFileNotFound : kErrorPathNotFound;
    } else if (S_ISDIR(st.st_mode) && !(attributeMask & kAttributeDirectory)) {
        searchResult = kErrorNoMoreFiles;
    } else {
        searchResult = resolved.parts.empty() ? kErrorNoMoreFiles : 0;  // the root is no entry
    }
}

uint16_t SearchResult() {
    return searchResult;
}

void ExpandPath(const ShortString& path, ShortString& expanded) {
    const std::string text = Text(path);
    if (text.empty()) {
        // An empty path gives the current directory with a trailing backslash, "C:\GAMES\".
        // DosForm already ends the root with one, so none is added there.
        Assign(expanded, DosForm(currentDir) + (currentDir.empty() ? "" : "\\"));
        return;
    }
    const Resolved resolved = Resolve(text);
    // A path that cannot be resolved, such as one on another drive, is not an error here: it comes
    // back upper-cased with backslashes and is otherwise unchanged.
    if (resolved.error != 0) {
        std::string upper = text;
        for (char& c : upper) c = c == '/' ? '\\' : Upper(c);
        Assign(expanded, upper);
        return;
    }
    Assign(expanded, DosForm(resolved.parts));
}

// The release's viewer is not run: a recording shows the install, not the
// program it installed.
bool RunProgram(const ShortString&, const ShortString&) {
    return false;
}

void CopyRecords(FileHandle& from, FileHandle& to, FileOffset count, void* buffer,
                 uint16_t bufferRecords, Place readAt, Place writeAt) {
    CopyRecordsThroughBuffer(from, to, count, buffer, bufferRecords, readAt, writeAt);
}
