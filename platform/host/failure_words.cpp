#include "platform/host/failure_words.h"

#include <errno.h>
#include <pwd.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "platform/host/dos_errors.h"
#include "platform/host/failure_name.h"
#include "platform/host/host_places.h"
#include "platform/host/paths.h"

namespace {

// Since this is an ordinary Place value, a look-up made with place 0 already matches the general
// rows in the first pass of FailureWords.
constexpr Place kAnyPlace = 0;

struct WordsRow {
    uint16_t number;
    Place at;  // kAnyPlace: the number alone decides
    // A string literal, so the pointer FailureWords hands out stays valid to the program's end and
    // is never freed.
    const char* words;
};

// Rows for one place come before the number's general row.
constexpr WordsRow kWords[] = {
    {kErrorDriveNotReady, kAtConsoleStart,
     "there is no terminal to show the installer's screen on; run it in a terminal, or "
     "install without the screen with --target DIR"},
    {kErrorReadPastEnd, kAtConsoleInput,
     "the installer waited for a key that no input will bring; run it in a terminal, or "
     "install without keys with --target DIR"},
    {kErrorFileNotFound, kAtTargetDestination,
     "the destination can be neither found nor made: a directory on its way is missing; "
     "make its parent first or name another"},
    {kErrorPathNotFound, kAtTargetDestination,
     "the destination can be neither found nor made: a directory on its way is missing; "
     "make its parent first or name another"},
    {kErrorAccessDenied, kAtTargetDestination,
     "the destination can be neither found nor made: it is there but hidden or not a "
     "directory, or it is a drive's root, or its parent may not be written"},

    {kErrorFileNotFound, kAnyPlace,
     "a file was not found: it was removed while the installer ran, or a name on its way "
     "is missing; start the installer again"},
    {kErrorPathNotFound, kAnyPlace,
     "a directory was not found: the destination or one of its directories is missing, "
     "was removed meanwhile, or is a file; choose a destination that is a directory"},
    {kErrorTooManyOpenFiles, kAnyPlace,
     "too many files are open on this system or for this user; close some programs and "
     "start the installer again"},
    {kErrorAccessDenied, kAnyPlace, "access was denied"},  // the user is added when written
    {6, kAnyPlace, "a file handle was lost (invalid handle); start the installer again"},
    {8, kAnyPlace, "there is not enough memory; close some programs and start the installer again"},
    {kErrorInvalidData, kAnyPlace,
     "the installer file holds a symbolic link whose text would lead outside the "
     "destination, or is no link's text at all; the link was not made. qempack never "
     "builds such a file: get the installer again from a source you trust"},
    {kErrorBadFormat, kAnyPlace,
     "a program could not be started: it is no program this machine can run (one made for "
     "another processor or system, or no program at all)"},
    {kErrorInvalidDrive, kAnyPlace,
     "no such drive: only C: (the root directory) exists here; give the destination as a "
     "path on it"},
    {kErrorNotSameDevice, kAnyPlace,
     "a file could not be moved between two file systems; install into a directory on one "
     "file system"},
    {kErrorNoMoreEntries, kAnyPlace,
     "no entry matched a search; the destination or a directory of the release is hidden "
     "or missing"},
    {kErrorDataCrc, kAnyPlace,
     "the installer file is damaged (its contents fail their checksums or are cut short); "
     "download it again. Nothing was installed"},
    {kErrorReadPastEnd, kAnyPlace,
     "a file ended early while it was read: the installer file is cut short or its "
     "archive copy was changed; download the installer again"},
    {kErrorDiskWrite, kAnyPlace,
     "the disk is full (or the user's quota is used up) where a file was being written; "
     "make room on the destination's disk, or in the directory the installer started in, "
     "and start it again"},
    {kErrorFileNotOpen, kAnyPlace,
     "a file was used that was not open (file not open); start the installer again"},
    {kErrorWriteProtected, kAnyPlace,
     "the disk is write-protected (a read-only file system); start the installer from a "
     "directory that can be written and install to one"},
    {kErrorDriveNotReady, kAnyPlace,
     "the device is not ready: a disk or network file system went away; check it and "
     "start the installer again"},
    {kErrorDiskBase + 7, kAnyPlace, "the disk's medium is of an unknown type; use another disk"},
    {kErrorDataError, kAnyPlace,
     "the disk reported corrupt data (a checksum error of the file system); check the "
     "disk and start the installer again"},
    {kErrorGeneralFailure, kAnyPlace,
     "the disk failed (an input/output error); check the disk and its connection, then "
     "start the installer again"},
};

constexpr size_t kRows = sizeof kWords / sizeof kWords[0];

constexpr bool SameWords(const char* a, const char* b) {
    while (*a != '\0' && *a == *b) ++a, ++b;
    return *a == *b;
}

// The first row with the same words as row `i` (itself if none before).
constexpr size_t FirstWithWords(size_t i) {
    size_t first = 0;
    while (!SameWords(kWords[first].words, kWords[i].words)) ++first;
    return first;
}

constexpr size_t TextBytes() {
    size_t bytes = 0;
    for (size_t i = 0; i < kRows; ++i) {
        if (FirstWithWords(i) != i) continue;
        for (const char* c = kWords[i].words; *c != '\0'; ++c) ++bytes;
        ++bytes;
    }
    return bytes;
}

// What the program carries of the rows above: their words one after
// another, each once and ended by a NUL, and each row's number, place and
// where its words start. Tables of numbers, which the loader need not
// relocate entry by entry as it would a table of pointers.
struct PackedRow {
    Place at;
    uint16_t number;
    uint16_t from;
};
struct PackedWords {
    char text[TextBytes()];
    PackedRow rows[kRows];
};
static_assert(TextBytes() <= UINT16_MAX);

constexpr PackedWords Packed() {
    PackedWords packed{};
    size_t end = 0;
    for (size_t i = 0; i < kRows; ++i) {
        const size_t first = FirstWithWords(i);
        const uint16_t from = first != i ? packed.rows[first].from : static_cast<uint16_t>(end);
        packed.rows[i] = {kWords[i].at, kWords[i].number, from};
        if (first != i) continue;
        for (const char* c = kWords[i].words; *c != '\0'; ++c) packed.text[end++] = *c;
        packed.text[end++] = '\0';
    }
    return packed;
}

constexpr PackedWords kPacked = Packed();

bool gErrorLineOpen = false;
char gRefusal[5120];
char gShortage[5120];
char gNotStarted[5120];

// Gives up silently when standard error takes no more: the caller is already reporting a failure
// and must still get to its exit.
void WriteAll(const char* bytes, size_t count) {
    while (count > 0) {
        ssize_t written = write(STDERR_FILENO, bytes, count);
        // Interrupted before a byte was taken, so the same bytes are tried again; errno means
        // something only when the result is negative.
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        // A write may take only part: of 40 bytes with 15 taken, the next round starts at byte 15
        // with 25 left.
        bytes += written;
        count -= static_cast<size_t>(written);
    }
}

}  // namespace

const char* FailureWords(uint16_t number, Place at) {
    for (const PackedRow& row : kPacked.rows) {
        if (row.number == number && row.at == at) return kPacked.text + row.from;
    }
    for (const PackedRow& row : kPacked.rows) {
        if (row.number == number && row.at == kAnyPlace) return kPacked.text + row.from;
    }
    return nullptr;
}

void WriteFailureWords(uint16_t number, Place at) {
    const char* words = FailureWords(number, at);
    // The path the failing call was about; a refusal's own words name theirs.
    const char* named = FailureNameWords();
    char line[5632 + kHostPathCapacity];
    int length;
    if (gNotStarted[0] != '\0') {
        length = snprintf(line, sizeof line, "installer: %s\n", gNotStarted);
    } else if (number == kErrorAccessDenied && gRefusal[0] != '\0') {
        length = snprintf(line, sizeof line, "installer: %s\n", gRefusal);
    } else if (number == kErrorDiskWrite && gShortage[0] != '\0') {
        length = snprintf(line, sizeof line, "installer: %s\n", gShortage);
    } else if (words == nullptr) {
        length = snprintf(line, sizeof line,
                          "installer: error %u, which the installer has no "
                          "words for%s\n",
                          static_cast<unsigned>(number), named);
    } else if (number == kErrorAccessDenied && at != kAtTargetDestination) {
        // Who was refused is what the user needs to know: the same install
        // may work as the owner of the directory, or as the superuser.
        char entry[1024];
        struct passwd account;
        struct passwd* found = nullptr;
        uid_t uid = geteuid();
        getpwuid_r(uid, &account, entry, sizeof entry, &found);
        length = snprintf(line, sizeof line,
                          "installer: %s to user %s (uid %u), whom the installer runs as: a "
                          "file or directory in the way belongs to another user, or may not be "
                          "written, or is no plain file; install as a user who may write there, "
                          "or into a directory of your own%s\n",
                          words, found != nullptr ? found->pw_name : "without a name",
                          static_cast<unsigned>(uid), named);
    } else {
        length = snprintf(line, sizeof line, "installer: %s%s\n", words, named);
    }
    if (length < 0) return;
    size_t n =
        static_cast<size_t>(length) < sizeof line ? static_cast<size_t>(length) : sizeof line - 1;
    WriteAll(line, n);
}

void NoteAccessRefusal(const char* words) {
    snprintf(gRefusal, sizeof gRefusal, "%s", words);
}

void NoteStartRefusal(const char* words) {
    snprintf(gNotStarted, sizeof gNotStarted, "%s", words);
}

void NoteRoomShortage(const char* words) {
    snprintf(gShortage, sizeof gShortage, "%s", words);
}

// Only records the state; whoever ends the line itself has to pass false, or the report is
// preceded by an extra line break.
void NoteErrorLineOpen(bool open) {
    gErrorLineOpen = open;
}

void EndOpenErrorLine() {
    if (!gErrorLineOpen) return;
    // Cleared first, so that a second call adds no empty line.
    gErrorLineOpen = false;
    WriteAll("\n", 1);
}
