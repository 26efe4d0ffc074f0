// What the windows file services share among their own files: names turned
// into Windows paths, Windows errors into DOS numbers, the user's own files
// told from others', and the table of open files.
#pragma once

#include <windows.h>

#include "platform/failure.h"
#include "platform/files.h"

// DOS numbers the layer gives besides those of platform/failure.h.
constexpr uint16_t kErrorInvalidHandle = 6;
constexpr uint16_t kErrorNotEnoughMemory = 8;
constexpr uint16_t kErrorNotSameDevice = 17;  // a rename across volumes
constexpr uint16_t kErrorNoMoreEntries = 18;  // a search whose entries the mask all refused
constexpr uint16_t kErrorFileNotOpen = 103;   // an operation on a handle that is not open
// The device codes of a disk failure, added to kErrorDiskBase.
constexpr uint16_t kErrorWriteProtected = kErrorDiskBase + 0;
constexpr uint16_t kErrorDriveNotReady = kErrorDiskBase + 2;
constexpr uint16_t kErrorDataError = kErrorDiskBase + 4;
constexpr uint16_t kErrorUnknownMedia = kErrorDiskBase + 7;
constexpr uint16_t kErrorGeneralFailure = kErrorDiskBase + 12;

// The number for a failure at the named entry itself, and for one on the
// way to it (where a missing entry is a missing path, 3).
uint16_t DosErrorFor(DWORD error);
uint16_t DosPathErrorFor(DWORD error);

// Room for the longest path Windows takes ("\\?\" and 32,767 characters).
constexpr size_t kWidePathCapacity = 32768;

struct WidePath {
    // NUL-terminated and absolute, behind "\\?\" ("\\?\C:\DIR\NAME", or
    // "\\?\UNC\SERVER\SHARE\..." below a current directory of that kind),
    // so that Windows takes every name as it stands and a deep current
    // directory never limits a relative name.
    wchar_t text[kWidePathCapacity];
    size_t length;
    size_t leaf;  // where the last name starts in text
    // The path ends in a name; a root names only a directory, which no
    // file operation can create, open or erase.
    bool named;
    bool exists;       // the last name names an entry
    DWORD attributes;  // its attributes, when it exists
    bool inDrive;      // text names a drive ("\\?\C:\..."), not a network share
};

// Finds the Windows path for a DOS path. Returns 0, or the DOS error
// number: 15 for a drive that is not there, 3 when a name cannot be a
// Windows name (a wildcard, a character Windows keeps out of names, a
// device's name, a trailing dot or blank) or a directory on the way is
// missing.
uint16_t ResolvePath(const ShortString& path, WidePath& wide);
// As ResolvePath, stopping at `at`, for a path that must end in a name.
void ResolveNamed(const ShortString& name, WidePath& wide, Place at);
// Gives each name of the path the case the disk has it in, up to the
// first that names nothing.
void SpellAsOnDisk(WidePath& wide);
// The Windows form of the path without "\\?\", for the calls that take no
// such path (the current directory): null when it would be too long.
const wchar_t* PlainFormOf(const WidePath& wide);

// The DOS form "C:\..." of an absolute Windows path; false when it cannot
// be written in 255 CP437 characters or names no drive.
bool DosFormOf(const wchar_t* path, ShortString& dos);

// Whether the entry open on `handle` belongs to the user the program runs
// as: its owner is the user or the user's owner of new objects (the
// administrators' group for an elevated administrator).
bool IsUsersOwn(HANDLE handle);

// Room for any SID.
struct SidBuffer {
    alignas(8) uint8_t bytes[SECURITY_MAX_SID_SIZE];
    PSID Sid() { return bytes; }
};
// The owner of the entry open on `handle` (with READ_CONTROL); false when
// it cannot be told.
bool OwnerOf(HANDLE handle, SidBuffer& owner);
// Whether a directory below the destination that `owner` owns is one the
// installer may write into: the user's own, the administrators' or the
// system's, or the destination's owner's (null when not known), who could
// change the destination itself anyway.
bool MayWriteBelowDestination(PSID owner, PSID destinationOwner);
// Security attributes that give the user alone access to a file made with
// them; false when the user cannot be told.
bool OwnerOnly(SECURITY_ATTRIBUTES& attributes);

// ---- The open files --------------------------------------------------
// A FileHandle's `native` is a slot of this table.

constexpr bool kForReading = false;
constexpr bool kForWriting = true;

// Takes a slot for a handle just opened; false when the table is full,
// which the caller reports as too many open files.
bool KeepHandle(FileHandle& file, HANDLE handle, bool writing, uint8_t recordSize);
HANDLE HandleOf(const FileHandle& file);
bool IsWriting(const FileHandle& file);
void ForgetHandle(FileHandle& file);

// ---- The files being made ------------------------------------------------

// A file made new at `path` (nothing is there), for writing, kept in the
// list of files being made; INVALID_HANDLE_VALUE with the error set.
HANDLE MakeNewFile(const wchar_t* path, SECURITY_ATTRIBUTES* security);
// A file made beside the existing entry at `wide`, under a name of the
// layer's own, that takes the entry's name at its close, or with
// `takeNameNow` at once, before a byte is written. Either replaces the entry
// itself, a link too, never what a link leads to.
HANDLE MakeReplacement(const WidePath& wide, SECURITY_ATTRIBUTES* security, bool takeNameNow);
// The modification time the file being made on `handle` is to have.
void StampMadeFile(HANDLE handle, const FILETIME& modified);
// At its close, after its last write: the stamp is set on the handle, and
// a replacement takes its name's place. The handle is closed either way.
void FinishMadeFile(HANDLE handle, Place at);
// Whether `handle` is of a file being made.
bool IsBeingMade(HANDLE handle);
// The program ends before the files being made were finished: each one is
// removed through its own handle, so only the very file made goes.
void DiscardMadeFiles();

// The program's own file is being closed: what it now is, is what OpenOwn
// and EraseOwn will insist on.
void NoteOwnFileClosing(HANDLE handle);
// Whether the own file open for reading in `file` gives its room back as
// it is read (GiveBackRead): made sparse on a volume that zeroes clusters.
bool CanGiveBack(const FileHandle& file);
// The program ends on a failure: the own file goes, through the layer's
// own handle of it, so that it is the very file made whatever is at its
// name by then.
void DiscardOwnFile();

// ---- Files told apart ----------------------------------------------------

// A file as its volume and file index tell it, with its size, which tells
// it changed. Its last write time does not: a file system may set that
// when the file's last handle closes, after what the layer saw of it.
struct FileIdentity {
    DWORD volume;
    DWORD indexHigh;
    DWORD indexLow;
    DWORD sizeHigh;
    DWORD sizeLow;
};
// Whether the entry open on `handle` is a plain file: no directory, link
// or device, by the handle and by `attributesByName` (what its name gave).
bool IsPlainFile(HANDLE handle, DWORD attributesByName);
// The identity of the plain file open on `handle`; false for anything else.
bool IdentityOf(HANDLE handle, FileIdentity& identity);
// The same file (volume and index), and the same file unchanged.
bool SameFile(const FileIdentity& a, const FileIdentity& b);
bool SameFileUnchanged(const FileIdentity& a, const FileIdentity& b);

// The file being made on `handle` is the release's program: what it is at
// its close is what IsMarkedProgram compares with. False when `handle` is
// of no file being made.
bool MarkMadeProgram(HANDLE handle);
bool ProgramMarked();
// Whether the plain file open on `handle` is the program marked, unchanged
// since its close.
bool IsMarkedProgram(HANDLE handle);
// Whether the file open on `handle`, opened at `path`, is the file that was
// made and closed last, at that very path, unchanged since its close.
bool IsLastMadeFile(const wchar_t* path, HANDLE handle);

// ---- The destination ---------------------------------------------------

// Makes the directory at `wide` current, spelled as the disk spells it;
// false (the error set) when Windows refuses.
bool MakeCurrent(WidePath& wide);
// The held destination's owner; null when none is held or it is unknown.
PSID HeldDestinationOwner();
// The held destination's path without "\\?\" where it has such a form,
// for a program's start directory; null when there is none.
const wchar_t* HeldDestinationPlainPath();
// The held destination's path ("\\?\C:\..."), for a failure's words to
// name what lies below it; null when none is held.
const wchar_t* HeldDestinationPath();
