#include "platform/host/paths.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/dos_path.h"
#include "platform/files.h"
#include "platform/host/current_dir.h"
#include "platform/host/dos_errors.h"
#include "platform/terminal/cp437.h"

namespace {

constexpr size_t kNameCapacity = 256;  // a host name of up to 255 bytes and its NUL

// Names as a release records them: the bytes its file system had, which
// the host's own file system takes as they are.
bool gAsRecorded;

uint8_t UpperAscii(uint8_t c) {
    return c >= 'a' && c <= 'z' ? static_cast<uint8_t>(c - 32) : c;
}

bool OnTheOnlyDrive(const DosPath& parts) {
    return parts.drive == 0 || parts.drive == 'C';
}

// The host spelling of one component. Wildcards, which DOS never lets a name
// hold, and NUL, which would cut the host's text short, make it no name.
bool HostName(const ShortString& path, uint8_t start, uint8_t length, char* name) {
    for (uint8_t k = 0; k < length; ++k) {
        uint8_t c = path.text[start + k];
        if (c == 0 || c == '*' || c == '?') return false;
    }
    return Cp437ToUtf8(path.text + start, length, name, kNameCapacity) != kNotConvertible;
}

bool EqualFolded(const char* a, const char* b) {
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        if (UpperAscii(static_cast<uint8_t>(*a)) != UpperAscii(static_cast<uint8_t>(*b))) {
            return false;
        }
    }
    return *a == *b;
}

// The entry of `directory` whose name equals `name` but for the case of
// ASCII letters; the first in byte order when there are several, so that
// the same one is found every time. Read with getdents64 into a fixed buffer:
// opendir would take its buffer from the heap.
bool FindFolded(const char* directory, const char* name, char* match) {
    int fd = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;  // unreadable: only exact names can be reached
    bool found = false;
    alignas(struct dirent64) char buffer[8192];
    for (;;) {
        ssize_t got = getdents64(fd, buffer, sizeof buffer);
        if (got <= 0) break;
        for (ssize_t at = 0; at < got;) {
            const struct dirent64* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
            at += entry->d_reclen;
            if (!EqualFolded(entry->d_name, name)) continue;
            if (!found || strcmp(entry->d_name, match) < 0) {
                strcpy(match, entry->d_name);
                found = true;
            }
        }
    }
    close(fd);
    return found;
}

bool Append(HostPath& host, size_t& used, const char* text) {
    size_t n = strlen(text);
    if (used + n + 1 > sizeof host.text) return false;
    memcpy(host.text + used, text, n + 1);
    used += n;
    return true;
}

// A host name in CP437 for showing, never for finding: what CP437 lacks,
// broken UTF-8 and a "\" (a separator to DOS) become "?", which no lookup
// matches.
void AppendShownName(const char* name, size_t n, uint8_t* out, size_t& used, size_t cap) {
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(name);
    size_t i = 0;
    while (i < n && used < cap) {
        uint32_t codePoint = '?';
        size_t length = DecodeUtf8(bytes + i, n - i, &codePoint);
        int c = '?';
        if (length == kUtf8Incomplete || length == kUtf8Invalid) {
            length = 1;
        } else {
            c = Cp437FromChar(codePoint);
            if (c < 0 || c == '\\') c = '?';
        }
        out[used++] = static_cast<uint8_t>(c);
        i += length;
    }
}

// The components of an absolute host path, each behind a "\", in their
// shown form; a path the host could not give leads nowhere.
void AppendHostDirectory(const char* directory, uint8_t* text, size_t& used) {
    if (directory == nullptr || directory[0] != '/') directory = "/?";
    const char* at = directory;
    for (;;) {
        while (*at == '/') ++at;
        if (*at == '\0') break;
        const char* begin = at;
        while (*at != '\0' && *at != '/') ++at;
        if (used >= kHostPathCapacity) break;  // far beyond 255: it is cut anyway
        text[used++] = '\\';
        AppendShownName(begin, static_cast<size_t>(at - begin), text, used, kHostPathCapacity);
    }
}

// Gives each component of an expanded "C:\..." text the spelling of the host
// entry it names, up to the first that names none: from there on the text
// stays as typed, and a directory made by that name is made in that case.
// The lengths never change, since only the case of ASCII letters differs.
void SpellAsOnDisk(uint8_t* text, size_t used) {
    char host[kHostPathCapacity];
    size_t hostUsed = 0;
    size_t at = 2;
    while (at < used) {
        ++at;  // the "\"
        size_t begin = at;
        while (at < used && text[at] != '\\') ++at;
        size_t n = at - begin;
        if (n == 0 || n > 255) return;
        char name[kNameCapacity];
        for (size_t k = 0; k < n; ++k) {
            if (text[begin + k] == 0 || text[begin + k] == '*' || text[begin + k] == '?') return;
        }
        if (Cp437ToUtf8(text + begin, n, name, sizeof name) == kNotConvertible) return;
        size_t nameLength = strlen(name);
        if (hostUsed + 1 + nameLength + 1 > sizeof host) return;
        size_t directoryEnd = hostUsed;
        host[hostUsed++] = '/';
        memcpy(host + hostUsed, name, nameLength + 1);
        hostUsed += nameLength;
        struct stat entry;
        if (lstat(host, &entry) == 0) continue;  // this very spelling is there
        if (errno != ENOENT) return;
        host[directoryEnd] = '\0';
        char match[kNameCapacity];
        if (!FindFolded(directoryEnd == 0 ? "/" : host, name, match)) return;
        uint8_t shown[255];
        if (Utf8ToCp437(match, strlen(match), shown, sizeof shown) != n) return;
        memcpy(text + begin, shown, n);
        host[directoryEnd] = '/';
        memcpy(host + directoryEnd + 1, match, nameLength + 1);
    }
}

// A relative name as a release records it: one name of the current
// directory, its bytes as they stand, found only by exactly those bytes; or
// a path of such names, '\' between them (which no recorded name holds),
// below the current directory, as the release's own directories and first
// names of files are found again once made.
uint16_t ResolveRecorded(const ShortString& path, HostPath& host, bool toMake) {
    const uint8_t n = path.length;
    size_t used = 2;
    memcpy(host.text, "./", 2);
    size_t partStart = used;
    for (uint16_t k = 0; k <= n; ++k) {
        const bool end = k == n || path.text[k] == '\\';
        if (!end) {
            if (path.text[k] == 0 || path.text[k] == '/') return kErrorPathNotFound;
            host.text[used++] = static_cast<char>(path.text[k]);
            continue;
        }
        const size_t length = used - partStart;
        const char* part = host.text + partStart;
        if (length == 0 || (part[0] == '.' && (length == 1 || (length == 2 && part[1] == '.')))) {
            return kErrorPathNotFound;
        }
        if (k == n) break;
        host.text[used++] = '/';
        partStart = used;
    }
    host.text[used] = '\0';
    memcpy(host.spelled, host.text + partStart, used - partStart + 1);
    host.leaf = partStart;
    host.named = true;
    host.inCurrentDir = partStart == 2;
    host.unlooked = false;
    host.exists = true;
    struct stat entry;
    if (host.inCurrentDir && !MayBeInCurrentDir(host.spelled)) {
        if (toMake) {
            host.exists = false;
            host.unlooked = true;
        } else {
            host.exists = lstat(host.text, &entry) == 0;
            if (host.exists) NoteNameInCurrentDir(host.spelled);
        }
    } else if (lstat(host.text, &entry) != 0) {
        if (errno != ENOENT) return DosPathErrorFor(errno);
        host.exists = false;
    }
    return 0;
}

uint16_t Resolve(const ShortString& path, HostPath& host, bool toMake) {
    if (NamesAsRecorded()) return ResolveRecorded(path, host, toMake);
    DosPath parts;
    ParseDosPath(path, parts);
    if (!OnTheOnlyDrive(parts)) return kErrorInvalidDrive;

    size_t used = 0;
    host.text[0] = '\0';
    if (!parts.absolute) Append(host, used, ".");
    for (uint8_t p = 0; p < parts.parents; ++p) Append(host, used, "/..");
    host.named = parts.count > 0;
    host.exists = true;
    host.leaf = used;
    host.spelled[0] = '\0';
    host.inCurrentDir = !parts.absolute && parts.parents == 0 && parts.count == 1;
    host.unlooked = false;

    for (uint8_t k = 0; k < parts.count; ++k) {
        bool last = k + 1 == parts.count;
        char name[kNameCapacity];
        if (!HostName(path, parts.start[k], parts.length[k], name)) return kErrorPathNotFound;
        size_t directoryEnd = used;
        if (!Append(host, used, "/") || !Append(host, used, name)) return kErrorPathNotFound;
        if (host.inCurrentDir && !MayBeInCurrentDir(name)) {
            // Known not to be there in any case: a new name, as given. A
            // name the user's own hand made meanwhile in a directory of
            // theirs, which the layer does not ask to see, is still found
            // in the very case asked for: here, or by the create's EEXIST.
            if (toMake) {
                host.exists = false;
                host.unlooked = true;
            } else {
                struct stat entry;
                host.exists = lstat(host.text, &entry) == 0;
                if (host.exists) NoteNameInCurrentDir(name);
            }
        } else if (struct stat entry; lstat(host.text, &entry) != 0) {
            if (errno != ENOENT) return DosPathErrorFor(errno);
            // Without an exact match, the name may be there in another case.
            host.text[directoryEnd] = '\0';
            char match[kNameCapacity];
            // In the current directory the scan also keeps its names, so
            // that the look-ups after it need none.
            bool found = host.inCurrentDir
                             ? FindFoldedInCurrentDir(name, match)
                             : FindFolded(directoryEnd == 0 ? "/" : host.text, name, match);
            used = directoryEnd;
            Append(host, used, "/");
            Append(host, used, found ? match : name);
            if (!found) {
                if (!last) return kErrorPathNotFound;
                host.exists = false;
            }
        }
        if (last) {
            host.leaf = directoryEnd + 1;
            memcpy(host.spelled, name, strlen(name) + 1);
        }
    }
    if (used == 0) Append(host, used, "/");
    return 0;
}

}  // namespace

void TakeNamesAsRecorded(bool recorded) {
    gAsRecorded = recorded;
}

bool NamesAsRecorded() {
    return gAsRecorded;
}

size_t HostBytesOf(const uint8_t* name, size_t n, char* out, size_t capacity) {
    if (!gAsRecorded) return Cp437ToUtf8(name, n, out, capacity);
    if (n + 1 > capacity) {
        if (capacity > 0) out[0] = '\0';
        return kNotConvertible;
    }
    memcpy(out, name, n);
    out[n] = '\0';
    return n;
}

uint16_t ResolvePath(const ShortString& path, HostPath& host) {
    return Resolve(path, host, false);
}

uint16_t ResolvePathToMake(const ShortString& path, HostPath& host) {
    return Resolve(path, host, true);
}

bool DosFormOf(const char* hostPath, ShortString& dos) {
    if (hostPath[0] != '/') return false;
    AssignText(dos, "C:");
    const char* at = hostPath;
    for (;;) {
        while (*at == '/') ++at;
        if (*at == '\0') break;
        const char* begin = at;
        while (*at != '\0' && *at != '/') ++at;
        uint8_t name[255];
        size_t n = Utf8ToCp437(begin, static_cast<size_t>(at - begin), name, sizeof name);
        if (n == kNotConvertible || dos.length + 1 + n > 255) return false;
        AppendChar(dos, '\\');
        for (size_t i = 0; i < n; ++i) AppendChar(dos, name[i]);
    }
    if (dos.length == 2) AppendChar(dos, '\\');
    // The text has to lead back to this very entry.
    HostPath back;
    struct stat wanted, reached;
    return ResolvePath(dos, back) == 0 && back.exists && stat(hostPath, &wanted) == 0 &&
           stat(back.text, &reached) == 0 && wanted.st_dev == reached.st_dev &&
           wanted.st_ino == reached.st_ino;
}

void ExpandPath(const ShortString& path, ShortString& expanded) {
    // "~" alone or before a separator is the user's home directory, as a
    // shell gives it; anywhere else it is an ordinary character.
    bool home = path.length >= 1 && path.text[0] == '~' &&
                (path.length == 1 || IsDosSeparator(path.text[1]));
    DosPath parts;
    ParseDosPath(path, parts, home ? 1 : 0);
    uint8_t drive = parts.drive != 0 ? parts.drive : 'C';
    bool endsInSeparator = path.length == 0 || parts.trailingSeparator;

    // Room for a current directory as long as the host allows, then the
    // path's own components; the result is cut to 255 at the end.
    uint8_t text[kHostPathCapacity + 512];
    size_t used = 0;
    text[used++] = drive;
    text[used++] = ':';
    if (home) {
        AppendHostDirectory(getenv("HOME"), text, used);
    } else if (drive == 'C' && !parts.absolute) {
        char current[kHostPathCapacity];
        AppendHostDirectory(getcwd(current, sizeof current), text, used);
    }
    AppendExpandedPath(path, parts, endsInSeparator, text, used);
    if (drive == 'C') SpellAsOnDisk(text, used);

    // `path` may be `expanded` itself: it is not read from here on.
    TakeExpandedPath(text, used, expanded);
}
