#include "platform/windows/failure_words.h"

#include <stdio.h>
#include <wchar.h>
#include <windows.h>

#include "platform/windows/failure_name.h"
#include "platform/windows/wide_format.h"
#include "platform/windows/windows_files.h"

namespace {

// One number and its text, a string literal that lives as long as the program, so callers never
// free it.
struct WordsRow {
    uint16_t number;
    const char* words;
};

// Searched from the top, so the first row for a number wins and the order is otherwise free. Each
// text lands after "installer: " and before the line end, hence the small first letter and no
// final full stop. Prefix, text and line end must fit in 640 characters, or nothing is written.
constexpr WordsRow kWords[] = {
    {kErrorInvalidFunction, "the installer was asked for something Windows cannot do here"},
    {kErrorFileNotFound,
     "a file was not found: it was removed while the installer ran, or a name on its way "
     "is missing; start the installer again"},
    {kErrorPathNotFound,
     "a directory was not found: the destination or one of its directories is missing, "
     "was removed meanwhile, is a file, or has a name Windows cannot hold; choose a "
     "destination that is a directory"},
    {kErrorTooManyOpenFiles,
     "too many files are open; close some programs and start the installer again"},
    {kErrorAccessDenied, "access was denied"},  // the user is added when written
    {kErrorInvalidHandle, "a file handle was lost (invalid handle); start the installer again"},
    {kErrorNotEnoughMemory,
     "there is not enough memory; close some programs and start the installer again"},
    {kErrorInvalidDrive,
     "no such drive: the destination names a drive letter this computer does not have; "
     "give the destination on a drive that exists"},
    {kErrorNotSameDevice,
     "a file could not be moved between two drives; install into a directory on one drive"},
    {kErrorNoMoreEntries,
     "no entry matched a search; the destination or a directory of the release is hidden, "
     "a system directory, or missing"},
    {kErrorDataCrc,
     "the installer file is damaged (its contents fail their checksums or are cut short); "
     "download it again. Nothing was installed"},
    {kErrorReadPastEnd,
     "a file ended early while it was read: the installer file is cut short or its "
     "archive copy was changed; download the installer again"},
    {kErrorDiskWrite,
     "the disk is full (or the user's quota is used up) where a file was being written; "
     "make room on the destination's drive, or in the directory the installer started in, "
     "and start it again"},
    {kErrorFileNotOpen,
     "a file was used that was not open (file not open); start the installer again"},
    {kErrorWriteProtected,
     "the disk is write-protected; start the installer from a directory that can be "
     "written and install to one"},
    {kErrorDriveNotReady,
     "the drive is not ready: a disk, stick or network drive went away; check it and "
     "start the installer again"},
    {kErrorUnknownMedia, "the disk's medium is of an unknown type; use another disk"},
    {kErrorDataError,
     "the disk reported corrupt data (a checksum error); check the disk and start the "
     "installer again"},
    {kErrorGeneralFailure,
     "the disk failed (an input/output error); check the disk and its connection, then "
     "start the installer again"},
};

// The entry refused: why, its path (the end of it, when long) and, when
// refused for its owner, the owner's name as Windows gives it, or its SID.
constexpr size_t kShownPath = 400;
bool gRefused;
Refusal gRefusal;
wchar_t gRefusedPath[kShownPath + 4];
wchar_t gRefusedOwner[2 * 256 + 2];
wchar_t gShortage[1024];

// "S-1-5-21-..." written out here: ConvertSidToStringSid takes memory of
// its own.
void WriteSid(PSID sid, wchar_t* text, size_t cap) {
    PSID_IDENTIFIER_AUTHORITY authority = GetSidIdentifierAuthority(sid);
    unsigned long long value = 0;
    for (BYTE byte : authority->Value) value = value << 8 | byte;
    int used =
        FormatWide(text, cap, L"S-%u-%llu", static_cast<unsigned>(*static_cast<BYTE*>(sid)), value);
    const UCHAR count = *GetSidSubAuthorityCount(sid);
    for (UCHAR k = 0; k < count && used > 0 && static_cast<size_t>(used) < cap; ++k) {
        const int more = FormatWide(text + used, cap - static_cast<size_t>(used), L"-%lu",
                                    *GetSidSubAuthority(sid, k));
        if (more < 0) break;
        used += more;
    }
}

// Standard error as the user reads it: a console takes the text as
// characters, a file or pipe as UTF-8.
void WriteAll(const wchar_t* text, int length) {
    HANDLE out = GetStdHandle(STD_ERROR_HANDLE);
    if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
    DWORD mode;
    DWORD written;
    if (GetConsoleMode(out, &mode)) {
        WriteConsoleW(out, text, static_cast<DWORD>(length), &written, nullptr);
        return;
    }
    static char bytes[4 * 1536];
    int n = WideCharToMultiByte(CP_UTF8, 0, text, length, bytes, sizeof bytes, nullptr, nullptr);
    for (int at = 0; at < n;) {
        if (!WriteFile(out, bytes + at, static_cast<DWORD>(n - at), &written, nullptr) ||
            written == 0) {
            return;  // nowhere left to report to; the exit code still tells
        }
        at += static_cast<int>(written);
    }
}

// Why the noted entry was refused, ending the line.
int WriteRefusal(wchar_t* out, size_t room) {
    switch (gRefusal) {
        case Refusal::kDirectory:
            return FormatWide(out, room,
                              L"the directory %ls belongs to %ls, who is neither this user, an "
                              L"administrator nor the destination's owner and could change what "
                              L"the installer writes there; remove it, or install into a directory "
                              L"of your own\r\n",
                              gRefusedPath, gRefusedOwner);
        case Refusal::kLink:
            return FormatWide(out, room,
                              L"the link %ls belongs to %ls, not to this user, and the installer "
                              L"follows no other user's link; remove it, or install into a "
                              L"directory of your own\r\n",
                              gRefusedPath, gRefusedOwner);
        case Refusal::kDestinationMoved:
            return FormatWide(out, room,
                              L"the destination %ls is no longer the directory the installer "
                              L"opened when it was chosen: it was moved or replaced meanwhile, and "
                              L"nothing more is written there; check it, then start the installer "
                              L"again\r\n",
                              gRefusedPath);
        case Refusal::kFileChanged:
            return FormatWide(out, room,
                              L"%ls is no longer the file the installer wrote there: something "
                              L"replaced, changed or removed it, and it is neither read nor run; "
                              L"install into a directory of your own, or start the installer "
                              L"again\r\n",
                              gRefusedPath);
    }
    return -1;
}

}  // namespace

void NoteRefusal(Refusal what, const wchar_t* path, PSID owner) {
    if (wcsncmp(path, L"\\\\?\\", 4) == 0) path += 4;
    size_t length = wcslen(path);
    if (length > kShownPath) {
        lstrcpyW(gRefusedPath, L"...");
        lstrcpyW(gRefusedPath + 3, path + length - kShownPath);
    } else {
        lstrcpyW(gRefusedPath, path);
    }
    wchar_t name[256];
    wchar_t domain[256];
    DWORD nameLength = 256;
    DWORD domainLength = 256;
    SID_NAME_USE use;
    if (owner == nullptr) {
        gRefusedOwner[0] = L'\0';
    } else if (LookupAccountSidW(nullptr, owner, name, &nameLength, domain, &domainLength, &use)) {
        FormatWide(gRefusedOwner, sizeof gRefusedOwner / sizeof gRefusedOwner[0],
                   domain[0] != L'\0' ? L"%ls\\%ls" : L"%ls%ls", domain, name);
    } else {
        WriteSid(owner, gRefusedOwner, sizeof gRefusedOwner / sizeof gRefusedOwner[0]);
    }
    gRefusal = what;
    gRefused = true;
}

void NoteRoomShortage(const wchar_t* words) {
    lstrcpynW(gShortage, words, sizeof gShortage / sizeof gShortage[0]);
}

const char* FailureWords(uint16_t number) {
    for (const WordsRow& row : kWords) {
        if (row.number == number) return row.words;
    }
    return nullptr;
}

void WriteFailureWords(uint16_t number) {
    const char* words = FailureWords(number);
    // The path the failing call was about; a refusal's own words name theirs.
    const wchar_t* named = FailureNameWords();
    static wchar_t line[1536];
    constexpr size_t kLine = sizeof line / sizeof line[0];
    int length;
    wchar_t user[257];
    DWORD n = sizeof user / sizeof user[0];
    if (!GetUserNameW(user, &n)) lstrcpyW(user, L"without a name");
    if (words == nullptr) {
        length = FormatWide(line, kLine,
                            L"installer: error %u, which the installer has no words for%ls\r\n",
                            static_cast<unsigned>(number), named);
    } else if (number == kErrorDiskWrite && gShortage[0] != L'\0') {
        length = FormatWide(line, kLine, L"installer: %ls\r\n", gShortage);
    } else if (number == kErrorAccessDenied && gRefused) {
        // What was refused, and why: whose it is, so the user learns whom
        // to ask or where else to go, or that something changed it.
        length = FormatWide(
            line, kLine, L"installer: %hs to user %ls, whom the installer runs as: ", words, user);
        if (length > 0) {
            const int more = WriteRefusal(line + length, kLine - static_cast<size_t>(length));
            length = more > 0 ? length + more : more;
        }
    } else if (number == kErrorAccessDenied) {
        // Who was refused is what the user needs to know: the same install
        // may work as the owner of the directory, or as an administrator.
        length = FormatWide(line, kLine,
                            L"installer: %hs to user %ls, whom the installer runs as: a file or "
                            L"directory in the way belongs to another user, is in use by another "
                            L"program, may not be written, or is no plain file; install as a user "
                            L"who may write there, or into a directory of your own%ls\r\n",
                            words, user, named);
    } else {
        length = FormatWide(line, kLine, L"installer: %hs%ls\r\n", words, named);
    }
    if (length > 0) WriteAll(line, length);
}
