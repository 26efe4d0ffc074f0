// Room on the disks an install writes to, asked before the first byte is
// written, so that a disk too small ends the install before it has left
// half a release behind, with words that say which disk and how much.
#include <stdio.h>
#include <wchar.h>

#include "platform/failure.h"
#include "platform/files.h"
#include "platform/flat/release_room.h"
#include "platform/windows/failure_words.h"
#include "platform/windows/wide_format.h"
#include "platform/windows/windows_files.h"

namespace {

struct Disk {
    wchar_t root[MAX_PATH + 1];  // "C:\", or where a volume is mounted
    uint64_t free;               // what this user may still write there, quotas counted
};

wchar_t gDirectory[kWidePathCapacity];

// The path Windows takes without "\\?\", where it has such a form.
const wchar_t* Plain(const wchar_t* path) {
    if (wcsncmp(path, L"\\\\?\\", 4) == 0 && wcsncmp(path, L"\\\\?\\UNC\\", 8) != 0 &&
        wcslen(path) < MAX_PATH) {
        return path + 4;
    }
    return path;
}

// Measures the disk holding `directory`; false when Windows cannot say.
bool Measure(const wchar_t* directory, Disk& disk) {
    ULARGE_INTEGER available;
    ULARGE_INTEGER total;
    ULARGE_INTEGER free;
    static wchar_t withSlash[kWidePathCapacity];
    const size_t length = wcslen(directory);
    if (length + 2 > kWidePathCapacity) return false;
    wmemcpy(withSlash, directory, length + 1);
    if (length > 0 && withSlash[length - 1] != L'\\') lstrcatW(withSlash, L"\\");
    if (!GetDiskFreeSpaceExW(Plain(withSlash), &available, &total, &free)) return false;
    disk.free = available.QuadPart;
    if (!GetVolumePathNameW(Plain(withSlash), disk.root, MAX_PATH + 1)) {
        lstrcpynW(disk.root, Plain(withSlash), MAX_PATH + 1);
    }
    return true;
}

DWORD SerialOf(const Disk& disk) {
    DWORD serial = 0;
    GetVolumeInformationW(disk.root, nullptr, 0, &serial, nullptr, nullptr, nullptr, 0);
    return serial;
}

// The same volume: by its serial number, and where Windows gives none (0,
// as Wine does for a disk mounted below a drive), by its root. Asked only
// where the copy gives room back: Wine asked for a serial it cannot read
// says so on the console the installer draws on.
bool SameDisk(const Disk& a, const Disk& b) {
    const DWORD serial = SerialOf(a);
    return serial == SerialOf(b) && (serial != 0 || lstrcmpiW(a.root, b.root) == 0);
}

// The directory of the file open on `handle`, into gDirectory.
bool DirectoryOf(HANDLE handle) {
    const DWORD n =
        GetFinalPathNameByHandleW(handle, gDirectory, kWidePathCapacity, VOLUME_NAME_DOS);
    if (n == 0 || n >= kWidePathCapacity) return false;
    wchar_t* last = wcsrchr(gDirectory, L'\\');
    if (last == nullptr) return false;
    last[1] = L'\0';
    return true;
}

void Mebibytes(uint64_t bytes, char* text, size_t capacity) {
    const uint64_t tenths = (bytes * 10 + 512 * 1024) / (1024 * 1024);
    snprintf(text, capacity, "%llu bytes (%llu.%llu MiB)", static_cast<unsigned long long>(bytes),
             static_cast<unsigned long long>(tenths / 10),
             static_cast<unsigned long long>(tenths % 10));
}

// Keeps the words of the failure 101 that follows.
void NoteTooLittle(const Disk& disk, const wchar_t* directory, uint64_t needed) {
    constexpr size_t kShown = 400;
    directory = Plain(directory);
    const size_t length = wcslen(directory);
    const wchar_t* cut = length > kShown ? L"..." : L"";
    if (length > kShown) directory += length - kShown;
    char need[64];
    char free[64];
    Mebibytes(needed, need, sizeof need);
    Mebibytes(disk.free, free, sizeof free);
    static wchar_t words[1024];
    FormatWide(words, sizeof words / sizeof words[0],
               L"the disk %ls (holding %ls%ls) has too little room: the install needs %hs more "
               L"there and %hs is free; nothing was installed. Make room on it, or install to "
               L"another disk, and start the installer again",
               disk.root, cut, directory, need, free);
    NoteRoomShortage(words);
}

}  // namespace

bool CopyRoomOnDisk(FileHandle& file, const ReleaseRoom& room) {
    Disk here;
    // A disk that cannot say how much room it has is left to the writes.
    if (!file.open || !DirectoryOf(HandleOf(file)) || !Measure(gDirectory, here)) return true;
    const uint64_t needed = CopyRoom(room.copy);
    if (here.free >= needed) return true;
    NoteTooLittle(here, gDirectory, needed);
    return false;
}

void RequireRoomOnDisks(FileHandle& archive, const ReleaseRoom& room, Place at) {
    const wchar_t* destination = HeldDestinationPath();
    Disk there;
    if (!archive.open || destination == nullptr || !Measure(destination, there)) return;
    uint64_t needed = room.install;
    Disk here;
    if (CanGiveBack(archive) && DirectoryOf(HandleOf(archive)) && Measure(gDirectory, here) &&
        SameDisk(here, there)) {
        needed = room.given >= room.install ? room.held : room.install - room.given + room.held;
    }
    if (there.free >= needed) return;
    NoteTooLittle(there, destination, needed);
    FailStop(kErrorDiskWrite, at);
}
