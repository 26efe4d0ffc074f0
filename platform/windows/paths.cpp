// DOS names on Windows. A DOS path ("C:\DIR\NAME.EXT", CP437) becomes an
// absolute Windows path in UTF-16, each character as CP437 stands for it;
// "." and ".." are resolved in the text, as DOS does, and the result is
// given behind "\\?\", so that Windows takes it exactly as built and never
// applies rules of its own to it (a trailing dot dropped, a device's name
// reaching the device). Names that Windows could not hold as they stand are
// therefore refused here. CP437 and UTF-16 meet here and nowhere else in the
// file services.
#include <string.h>

#include "platform/dos_path.h"
#include "platform/terminal/cp437.h"
#include "platform/windows/windows_files.h"

namespace {

constexpr wchar_t kLongPrefix[] = L"\\\\?\\";
constexpr size_t kLongPrefixLength = 4;

uint8_t UpperAscii(uint8_t c) {
    return c >= 'a' && c <= 'z' ? static_cast<uint8_t>(c - 32) : c;
}

wchar_t UpperWide(wchar_t c) {
    return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - 32) : c;
}

// Windows keeps devices under these names in every directory, with any
// extension and trailing blanks.
bool IsDeviceName(const uint8_t* name, uint8_t length) {
    uint8_t base = 0;
    while (base < length && name[base] != '.') ++base;
    while (base > 0 && name[base - 1] == ' ') --base;
    char upper[5] = {};
    if (base < 3 || base > 4) return false;
    for (uint8_t k = 0; k < base; ++k) upper[k] = static_cast<char>(UpperAscii(name[k]));
    static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL"};
    if (base == 3) {
        for (const char* device : kDevices) {
            if (strcmp(upper, device) == 0) return true;
        }
        return false;
    }
    return (strncmp(upper, "COM", 3) == 0 || strncmp(upper, "LPT", 3) == 0) && upper[3] >= '1' &&
           upper[3] <= '9';
}

// The Windows form of one component; false when it can be no Windows name:
// wildcards, which DOS never lets a name hold, the other characters Windows
// keeps out of names, a trailing dot or blank, which Windows drops
// everywhere but behind "\\?\", and a device's name.
bool WindowsName(const uint8_t* name, uint8_t length, wchar_t* out) {
    for (uint8_t k = 0; k < length; ++k) {
        uint8_t c = name[k];
        if (c < 0x20 || strchr("<>:\"|?*", c) != nullptr) return false;
        out[k] = static_cast<wchar_t>(Cp437Char(c));
    }
    if (name[length - 1] == '.' || name[length - 1] == ' ') return false;
    return !IsDeviceName(name, length);
}

// A name as a release records it (UTF-8) in UTF-16; its length, or 0 when
// it is broken UTF-8 or no name Windows can hold, as WindowsName judges.
bool gAsRecorded;

size_t RecordedWindowsName(const uint8_t* name, uint8_t length, wchar_t* out) {
    size_t n = 0;
    for (uint8_t k = 0; k < length;) {
        uint32_t codePoint = 0;
        size_t taken = DecodeUtf8(name + k, length - k, &codePoint);
        if (taken == kUtf8Incomplete || taken == kUtf8Invalid) return 0;
        if (codePoint < 0x20 ||
            (codePoint < 0x80 && strchr("<>:\"|?*/\\", static_cast<int>(codePoint)) != nullptr)) {
            return 0;
        }
        if (codePoint >= 0x10000) {
            codePoint -= 0x10000;
            out[n++] = static_cast<wchar_t>(0xD800 + (codePoint >> 10));
            out[n++] = static_cast<wchar_t>(0xDC00 + (codePoint & 0x3FF));
        } else {
            out[n++] = static_cast<wchar_t>(codePoint);
        }
        k = static_cast<uint8_t>(k + taken);
    }
    if (n == 0 || name[length - 1] == '.' || name[length - 1] == ' ') return 0;
    return IsDeviceName(name, length) ? 0 : n;
}

bool Append(WidePath& wide, const wchar_t* text, size_t n) {
    if (wide.length + n + 1 > kWidePathCapacity) return false;
    memcpy(wide.text + wide.length, text, n * sizeof(wchar_t));
    wide.length += n;
    wide.text[wide.length] = L'\0';
    return true;
}

// The current directory of `drive` (0: of the current drive), without
// "\\?\", into `out`; its length, 0 when Windows gives none.
size_t CurrentDirOf(uint8_t drive, wchar_t* out, size_t cap) {
    DWORD n = GetCurrentDirectoryW(static_cast<DWORD>(cap), out);
    if (n == 0 || n >= cap) return 0;
    if (drive != 0 && !(n >= 2 && out[1] == L':' && UpperWide(out[0]) == drive)) {
        // Another drive's current directory, which Windows keeps for each
        // drive as DOS does.
        const wchar_t root[] = {static_cast<wchar_t>(drive), L':', L'\0'};
        n = GetFullPathNameW(root, static_cast<DWORD>(cap), out, nullptr);
        if (n == 0 || n >= cap) return 0;
    }
    if (wcsncmp(out, L"\\\\?\\UNC\\", 8) == 0) {
        memmove(out + 2, out + 8, (n - 8 + 1) * sizeof(wchar_t));
        n -= 6;
    } else if (wcsncmp(out, kLongPrefix, kLongPrefixLength) == 0) {
        memmove(out, out + 4, (n - 4 + 1) * sizeof(wchar_t));
        n -= 4;
    }
    return n;
}

// Where the root's text ends in a path behind "\\?\": after "C:\", or after
// "UNC\SERVER\SHARE\".
size_t RootEnd(const WidePath& wide) {
    if (wide.inDrive) return kLongPrefixLength + 3;
    size_t at = kLongPrefixLength + 4;
    for (int separators = 0; at < wide.length; ++at) {
        if (wide.text[at] == L'\\' && ++separators == 2) return at + 1;
    }
    return wide.length;
}

// The absolute start of a path: the drive's root, or its current directory.
uint16_t StartPath(const DosPath& parts, WidePath& wide) {
    wide.length = 0;
    wide.text[0] = L'\0';
    static wchar_t current[kWidePathCapacity];
    size_t n = CurrentDirOf(parts.drive, current, kWidePathCapacity - 8);
    if (parts.drive != 0 && (parts.drive < 'A' || parts.drive > 'Z')) return kErrorInvalidDrive;
    if (parts.drive != 0 && parts.absolute) {
        current[0] = static_cast<wchar_t>(parts.drive);
        current[1] = L':';
        current[2] = L'\\';
        current[3] = L'\0';
        n = 3;
    }
    if (n < 2) return kErrorPathNotFound;
    Append(wide, kLongPrefix, kLongPrefixLength);
    wide.inDrive = current[1] == L':';
    if (wide.inDrive) {
        const wchar_t root[] = {UpperWide(current[0]), L':', L'\\', L'\0'};
        if (GetDriveTypeW(root) == DRIVE_NO_ROOT_DIR) return kErrorInvalidDrive;
        Append(wide, root, 2);
        Append(wide, current + 2, n - 2);
    } else {
        Append(wide, L"UNC", 3);
        Append(wide, current + 1, n - 1);
    }
    if (wide.text[wide.length - 1] != L'\\') Append(wide, L"\\", 1);
    if (parts.absolute) wide.length = RootEnd(wide);
    wide.text[wide.length] = L'\0';
    for (uint8_t p = 0; p < parts.parents; ++p) {
        size_t root = RootEnd(wide);
        if (wide.length <= root) break;
        --wide.length;
        while (wide.length > root && wide.text[wide.length - 1] != L'\\') --wide.length;
        wide.text[wide.length] = L'\0';
    }
    return 0;
}

// Gives each component of an expanded "C:\..." text the spelling of the
// entry it names, up to the first that names none: from there on the text
// stays as typed, and a directory made by that name is made in that case.
void SpellAsOnDisk(uint8_t* text, size_t used) {
    static WidePath wide;
    wide.length = 0;
    const wchar_t root[] = {static_cast<wchar_t>(text[0]), L':', L'\0'};
    Append(wide, kLongPrefix, kLongPrefixLength);
    Append(wide, root, 2);
    size_t at = 2;
    while (at < used) {
        ++at;  // the "\"
        size_t begin = at;
        while (at < used && text[at] != '\\') ++at;
        size_t n = at - begin;
        wchar_t name[255];
        if (n == 0 || n > 255 || !WindowsName(text + begin, static_cast<uint8_t>(n), name)) return;
        if (!Append(wide, L"\\", 1) || !Append(wide, name, n)) return;
        WIN32_FIND_DATAW found;
        HANDLE search = FindFirstFileW(wide.text, &found);
        if (search == INVALID_HANDLE_VALUE) return;
        FindClose(search);
        // Only the case may differ: a match through an entry's short name
        // keeps the text as typed.
        if (wcslen(found.cFileName) != n ||
            CompareStringOrdinal(found.cFileName, static_cast<int>(n), name, static_cast<int>(n),
                                 TRUE) != CSTR_EQUAL) {
            continue;
        }
        for (size_t k = 0; k < n; ++k) {
            int c = Cp437FromChar(found.cFileName[k]);
            if (c <= 0) return;
            text[begin + k] = static_cast<uint8_t>(c);
        }
    }
}

// A Windows path's text in CP437, for showing: what CP437 lacks becomes
// "?", which no look-up matches.
void AppendShown(const wchar_t* from, uint8_t* text, size_t& used, size_t cap) {
    for (; *from != L'\0' && used < cap; ++from) {
        int c = Cp437FromChar(*from);
        text[used++] = static_cast<uint8_t>(c > 0 ? c : '?');
    }
}

}  // namespace

void TakeNamesAsRecorded(bool recorded) {
    gAsRecorded = recorded;
}

uint16_t ResolvePath(const ShortString& path, WidePath& wide) {
    DosPath parts;
    ParseDosPath(path, parts);
    if (gAsRecorded) {
        // One name of the current directory, whatever it holds.
        parts.absolute = false;
        parts.drive = 0;
        parts.parents = 0;
        parts.count = 0;
    }
    uint16_t error = StartPath(parts, wide);
    if (error != 0) return error;
    wide.named = parts.count > 0;
    wide.leaf = wide.length;
    if (gAsRecorded) {
        wchar_t name[255];
        const size_t n = path.length == 0 ? 0 : RecordedWindowsName(path.text, path.length, name);
        if (n == 0 ||
            (wide.length > 0 && wide.text[wide.length - 1] != L'\\' && !Append(wide, L"\\", 1))) {
            return kErrorPathNotFound;
        }
        wide.named = true;
        wide.leaf = wide.length;
        if (!Append(wide, name, n)) return kErrorPathNotFound;
    }
    for (uint8_t k = 0; k < parts.count; ++k) {
        wchar_t name[255];
        if (!WindowsName(path.text + parts.start[k], parts.length[k], name)) {
            return kErrorPathNotFound;
        }
        if (k > 0 && !Append(wide, L"\\", 1)) return kErrorPathNotFound;
        wide.leaf = wide.length;
        if (!Append(wide, name, parts.length[k])) return kErrorPathNotFound;
    }
    // A root keeps its "\"; nothing else ends in one.
    if (wide.named && wide.text[wide.length - 1] == L'\\') wide.text[--wide.length] = L'\0';
    wide.attributes = GetFileAttributesW(wide.text);
    wide.exists = wide.attributes != INVALID_FILE_ATTRIBUTES;
    if (!wide.exists) {
        DWORD failure = GetLastError();
        if (failure == ERROR_PATH_NOT_FOUND) return kErrorPathNotFound;
        if (failure != ERROR_FILE_NOT_FOUND) return DosPathErrorFor(failure);
    }
    return 0;
}

void ResolveNamed(const ShortString& name, WidePath& wide, Place at) {
    uint16_t error = ResolvePath(name, wide);
    if (error != 0) FailStop(error, at);
    if (!wide.named) FailStop(kErrorAccessDenied, at);
}

void SpellAsOnDisk(WidePath& wide) {
    size_t at = RootEnd(wide);
    while (at < wide.length) {
        size_t begin = at;
        while (at < wide.length && wide.text[at] != L'\\') ++at;
        size_t n = at - begin;
        wchar_t kept = wide.text[at];
        wide.text[at] = L'\0';
        WIN32_FIND_DATAW found;
        HANDLE search = FindFirstFileW(wide.text, &found);
        wide.text[at] = kept;
        if (search == INVALID_HANDLE_VALUE) return;
        FindClose(search);
        // Only the case may differ: a match through an entry's short name
        // keeps the text as it is.
        if (wcslen(found.cFileName) == n &&
            CompareStringOrdinal(found.cFileName, static_cast<int>(n), wide.text + begin,
                                 static_cast<int>(n), TRUE) == CSTR_EQUAL) {
            memcpy(wide.text + begin, found.cFileName, n * sizeof(wchar_t));
        }
        ++at;
    }
}

const wchar_t* PlainFormOf(const WidePath& wide) {
    if (!wide.inDrive || wide.length - kLongPrefixLength >= MAX_PATH) return nullptr;
    return wide.text + kLongPrefixLength;
}

bool DosFormOf(const wchar_t* path, ShortString& dos) {
    if (wcsncmp(path, kLongPrefix, kLongPrefixLength) == 0) path += kLongPrefixLength;
    if (!(UpperWide(path[0]) >= L'A' && UpperWide(path[0]) <= L'Z' && path[1] == L':' &&
          path[2] == L'\\')) {
        return false;
    }
    size_t n = wcslen(path);
    if (n > 3 && path[n - 1] == L'\\') --n;
    if (n > 255) return false;
    dos.length = 0;
    for (size_t k = 0; k < n; ++k) {
        int c = k == 0 ? UpperWide(path[0]) : Cp437FromChar(path[k]);
        if (c <= 0 || c == '*' || c == '?') return false;
        AppendChar(dos, static_cast<uint8_t>(c));
    }
    return true;
}

void ExpandPath(const ShortString& path, ShortString& expanded) {
    DosPath parts;
    ParseDosPath(path, parts);
    bool endsInSeparator = path.length == 0 || parts.trailingSeparator;

    // Room for a current directory as long as Windows allows, then the
    // path's own components; the result is cut to 255 at the end.
    static uint8_t text[kWidePathCapacity + 512];
    static wchar_t current[kWidePathCapacity];
    size_t used = 0;
    size_t n = parts.absolute ? 0 : CurrentDirOf(parts.drive, current, kWidePathCapacity);
    uint8_t drive = parts.drive;
    if (drive == 0) {
        if (n == 0) n = CurrentDirOf(0, current, kWidePathCapacity);
        // A current directory on a network share has no drive to name:
        // the text then names none that exists.
        drive = n >= 2 && current[1] == L':' ? static_cast<uint8_t>(UpperWide(current[0])) : '?';
    }
    text[used++] = drive;
    text[used++] = ':';
    if (!parts.absolute && n >= 2) {
        // The directory below the root, without its drive or share.
        const wchar_t* below = current + (current[1] == L':' ? 2 : 0);
        if (current[1] != L':') {
            for (int separators = 0; *below != L'\0'; ++below) {
                if (*below == L'\\' && ++separators == 4) break;
            }
        }
        AppendShown(below, text, used, kWidePathCapacity);
        if (used > 2 && text[used - 1] == '\\') --used;
    }
    AppendExpandedPath(path, parts, endsInSeparator, text, used);
    if (drive >= 'A' && drive <= 'Z') SpellAsOnDisk(text, used);

    // `path` may be `expanded` itself: it is not read from here on.
    TakeExpandedPath(text, used, expanded);
}
