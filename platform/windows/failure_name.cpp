// The path a failing call was about, as the user knows it. Noting costs a
// copy of a short name per operation; the look-ups that turn it into a
// path are made once, at the failure, while the file still is where the
// call left it: the program's own end removes what it was making.
#include "platform/windows/failure_name.h"

#include <stdio.h>
#include <string.h>
#include <wchar.h>

#include "platform/dos_path.h"
#include "platform/terminal/cp437.h"
#include "platform/windows/wide_format.h"
#include "platform/windows/windows_files.h"

namespace {

constexpr uint8_t kByName = 0;
constexpr uint8_t kByHandle = 1;
constexpr uint8_t kByPath = 2;

// A path longer than this is shown by its end.
constexpr size_t kShownPath = 400;

struct Noted {
    bool any;
    Place at;
    uint8_t how;
    uint8_t kind;
    const char* doing;
    FileHandle file;
};

Noted gNoted;
const wchar_t* gNotedPath;
WidePath gLooked;
wchar_t gFound[kWidePathCapacity];
wchar_t gWords[kShownPath + 200];

bool SameFolded(const wchar_t* a, size_t aLength, const wchar_t* b, size_t bLength) {
    return CompareStringOrdinal(a, static_cast<int>(aLength), b, static_cast<int>(bLength), TRUE) ==
           CSTR_EQUAL;
}

// An open file's path: its handle's, with the name it is bound to there (a
// file being made sits at a name of its own until its close). False when
// the handle tells nothing.
bool HandlePath() {
    const HANDLE handle = HandleOf(gNoted.file);
    if (handle == INVALID_HANDLE_VALUE) return false;
    DWORD n = GetFinalPathNameByHandleW(handle, gFound, kWidePathCapacity,
                                        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0 || n >= kWidePathCapacity) return false;
    size_t leaf = n;
    while (leaf > 0 && gFound[leaf - 1] != L'\\') --leaf;
    const ShortString& name = gNoted.file.name;
    uint8_t start = name.length;
    while (start > 0 && name.text[start - 1] != '\\' && name.text[start - 1] != '/' &&
           name.text[start - 1] != ':') {
        --start;
    }
    wchar_t bound[256];
    const size_t length = name.length - start;
    for (size_t k = 0; k < length; ++k) {
        bound[k] = static_cast<wchar_t>(Cp437Char(name.text[start + k]));
    }
    bound[length] = L'\0';
    if (length == 0 || SameFolded(gFound + leaf, n - leaf, bound, length)) return true;
    if (leaf + length >= kWidePathCapacity) return true;
    memcpy(gFound + leaf, bound, (length + 1) * sizeof(wchar_t));
    return true;
}

void WideOf(const ShortString& name, uint8_t from, wchar_t* out) {
    for (uint8_t k = from; k < name.length; ++k) {
        *out++ = static_cast<wchar_t>(Cp437Char(name.text[k]));
    }
    *out = L'\0';
}

// A DOS name's path as it would be looked up now. A name that cannot be
// looked up is shown as given, in the directory it was to be in, or the
// whole text as given when that cannot be found either.
void NamePath() {
    const ShortString& name = gNoted.file.name;
    if (ResolvePath(name, gLooked) == 0) {
        memcpy(gFound, gLooked.text, (wcslen(gLooked.text) + 1) * sizeof(wchar_t));
        return;
    }
    uint8_t leaf = name.length;
    while (leaf > 0 && !IsDosSeparator(name.text[leaf - 1]) && name.text[leaf - 1] != ':') --leaf;
    ShortString directory;
    AssignText(directory, name);
    directory.length = leaf;
    if (leaf == 0) AssignText(directory, ".");
    if (ResolvePath(directory, gLooked) != 0) {
        WideOf(name, 0, gFound);
        return;
    }
    size_t n = wcslen(gLooked.text);
    memcpy(gFound, gLooked.text, n * sizeof(wchar_t));
    if (n > 0 && gFound[n - 1] != L'\\') gFound[n++] = L'\\';
    WideOf(name, leaf, gFound + n);
}

// What stands at the name when it is not what the call expected. That
// nothing does is said only where a missing entry is the failure: a file
// that could not be made is not there either.
const char* WhatIsThere(uint8_t kind, uint16_t number) {
    const DWORD attributes = GetFileAttributesW(gFound);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        if (number != kErrorFileNotFound && number != kErrorPathNotFound) return "";
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND) return ", which is not there";
        if (error == ERROR_PATH_NOT_FOUND) return ", whose directory is not there";
        return "";
    }
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return ", which is a link";
    const bool directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (kind == kNamedDirectory && !directory) return ", which is a file";
    if (kind == kNamedFile && directory) return ", which is a directory";
    return "";
}

// Below the held destination, the path from it ("PKG\X.TXT"); the
// destination itself and anything elsewhere in full, without "\\?\".
const wchar_t* AsTheUserKnowsIt() {
    const wchar_t* destination = HeldDestinationPath();
    const size_t found = wcslen(gFound);
    if (destination != nullptr) {
        size_t n = wcslen(destination);
        if (n > 0 && destination[n - 1] == L'\\') --n;  // a root
        if (found > n + 1 && gFound[n] == L'\\' && SameFolded(gFound, n, destination, n)) {
            return gFound + n + 1;
        }
    }
    if (wcsncmp(gFound, L"\\\\?\\UNC\\", 8) == 0) {
        gFound[6] = L'\\';
        return gFound + 6;
    }
    if (wcsncmp(gFound, L"\\\\?\\", 4) == 0) return gFound + 4;
    return gFound;
}

void Note(uint8_t how, uint8_t kind, const char* doing, Place at) {
    gNoted.any = true;
    gNoted.at = at;
    gNoted.how = how;
    gNoted.kind = kind;
    gNoted.doing = doing;
}

}  // namespace

void NoteNamed(const ShortString& name, uint8_t kind, const char* doing, Place at) {
    Note(kByName, kind, doing, at);
    gNoted.file.open = false;
    AssignText(gNoted.file.name, name);
}

void NoteNamedHandle(const FileHandle& file, const char* doing, Place at) {
    Note(kByHandle, kNamedFile, doing, at);
    gNoted.file = file;
}

void NoteNamedPath(const wchar_t* path, uint8_t kind, const char* doing, Place at) {
    Note(kByPath, kind, doing, at);
    gNotedPath = path;
}

void SettleFailureName(uint16_t number, Place at) {
    gWords[0] = L'\0';
    if (!gNoted.any || gNoted.at != at) return;
    const bool byHandle = gNoted.how == kByHandle && HandlePath();
    if (byHandle) {
        // A file the failure's own end has not removed yet: it is there.
    } else if (gNoted.how == kByPath) {
        const size_t n = wcslen(gNotedPath);
        if (n >= kWidePathCapacity) return;
        memcpy(gFound, gNotedPath, (n + 1) * sizeof(wchar_t));
    } else {
        NamePath();
    }
    if (gFound[0] == L'\0') return;
    const char* there = byHandle ? "" : WhatIsThere(gNoted.kind, number);
    const wchar_t* shown = AsTheUserKnowsIt();
    const size_t length = wcslen(shown);
    const bool cut = length > kShownPath;
    FormatWide(gWords, sizeof gWords / sizeof gWords[0], L" (while %hs %ls%ls%hs)", gNoted.doing,
               cut ? L"..." : L"", cut ? shown + length - kShownPath : shown, there);
}

const wchar_t* FailureNameWords() {
    return gWords;
}
