// The DOS file, directory and program services the installer uses. Names and
// paths are CP437 texts in DOS form ("C:\DIR\NAME.EXT"); both builds give
// them DOS meaning.
//
// Fail-stop: every operation that takes a Place ends the program with the
// failure report (failure.h) when it fails. FindEntry, MakeDirUnchecked and
// RunProgram report instead of stopping.
//
// Host mapping (platform/host): drive C: is the host's root directory and
// the only drive; any other letter is an invalid drive (15). "\" and "/" both
// separate. Each component of a name matches a host name case-insensitively
// (an exact match wins; ASCII letters only fold); a new name is created as
// given. ExpandPath keeps the case of each component as the disk has it
// where it names an entry and as typed where it does not, so a directory
// made by the expanded name is made in the typed case; a leading "~", alone
// or before a separator, is $HOME there (a "~" anywhere else, and in every
// other operation, is an ordinary character). Texts are CP437 here and UTF-8 on the host; a host
// name with a character that CP437 lacks can never be matched. Attributes: a name starting with "."
// is hidden; an entry the user cannot write is read-only; no entry is a system file. A symbolic
// link at a name that CreateEmpty or RenameFile writes is replaced, never written through, and so
// is a file with other names (a hard link): CreateEmpty over an existing name writes a new file
// that takes the name at its close. A named pipe or a socket at a name that CreateEmpty makes is
// refused (5), as a directory is. Offsets and lengths are
// 64-bit (file_offset.h), as on windows. Wildcards ('*',
// '?') match nothing: a name holding one is no name (3). A current directory that a DOS text cannot
// name makes CurrentDir fail with 3; where the running executable cannot be named so,
// OwnProgramPath gives "C:\PROC\SELF\EXE", the host's own link to it.
// RunProgram runs a regular file whatever its mode bits, and passes a
// non-empty command tail as the program's one argument.
//
// Windows mapping (platform/windows): drives are the real drives (a letter
// that names none is 15), each with its own current directory. Names are
// CP437 texts given to Windows in UTF-16, each character as CP437 stands for
// it; a name Windows cannot hold as it stands (a wildcard, one of <>:"|, a
// control character, a trailing dot or blank, a device's name such as NUL or
// COM1) is no name (3). Case is the disk's own: ExpandPath and CurrentDir
// spell existing names as the disk does. Attributes are Windows' own. A
// link or junction at a name that CreateEmpty, CreateOwn or RenameFile
// writes is replaced, never written through; EnterSubdirectory follows one
// only when its owner is the user, and enters a real directory only when
// the user, Administrators, SYSTEM or the destination's owner owns it (else
// 5). The archive copy is made with an access
// list of its owner alone and held open, sharing only reading, until
// EraseOwn. Files have no execute bit; a stamp's time is set at the close.
// MakeLink fails with 1. RunProgram starts the program on the same console,
// the command tail quoted as its one argument.
#pragma once

#include <stdint.h>

#include "platform/file_offset.h"
#include "platform/place.h"
#include "platform/short_string.h"

struct FileHandle {
    ShortString name;
    uint8_t recordSize;  // 1 or 2 bytes
    bool open;
    int32_t native;  // the platform's handle while open
};

constexpr uint8_t kAttributeDirectory = 0x10;

void BindFile(FileHandle& file, const ShortString& name);
void BindFile(FileHandle& file, const char* name);
// Opens the bound file for reading, positioned at its start.
void OpenExisting(FileHandle& file, uint8_t recordSize, Place at);
// Makes the file, or cuts an existing one to length 0; open for writing.
// On the host an existing name gets a new file that takes its place at the
// close, so that other names of the old file (hard links) keep their
// content; until then, and after a failure, the old file stays as it was.
// A file being made when the program fails is removed, so that no partial
// file is left under its name.
void CreateEmpty(FileHandle& file, uint8_t recordSize, Place at);

// A file of the program's own (the archive copy), in a directory others may
// write to. CreateOwn makes it new, readable and writable by its owner
// alone; what is at the name already is replaced only when it is the
// user's own regular file (a copy left by an earlier run), and anything
// else there (another user's file, a link, a pipe, a directory) is refused
// with 5 before a byte is written. OpenOwn (for reading) and EraseOwn act
// on it only while the name still holds the very file CreateOwn made,
// unchanged since its close; a file swapped in or changed meanwhile is
// refused with 5. DOS runs one program at a time and has no owners or
// links: there they are CreateEmpty, OpenExisting and EraseFile.
void CreateOwn(FileHandle& file, uint8_t recordSize, Place at);
void OpenOwn(FileHandle& file, uint8_t recordSize, Place at);
void EraseOwn(FileHandle& file, Place at);
void CloseFile(FileHandle& file, Place at);

// The archive copy (open by OpenOwn, read front to back) gives back the
// room of what was read of it, bytes that will not be read again, once
// enough of it may go (on the host a quarter of a MiB, which the room
// check's margin holds, so that a run of small files is not one give-back
// each); `keep` keeps what was read since the last call instead (a link's
// text, read again once every file is out). Only whole blocks of the disk are given back, so
// that no byte still to be read is ever lost. The copy keeps its length
// and stays the very file OpenOwn and EraseOwn insist on; one changed by
// anyone else since is refused with 5 at `at`. A disk that cannot give
// room back (DOS, a file system without holes, a Windows volume without
// sparse files) keeps it whole.
void GiveBackRead(FileHandle& file, bool keep, Place at);

// Room on the disks, reckoned from the file table and checked before
// anything is written there. RoomForCopy: whether the disk of the archive
// copy `file` (just made, still empty) holds the payload; when it does not,
// the words for the failure 101 that follows are kept, and the caller
// ends with it once the payload has been checked (a damaged download says
// so first). RequireRoomForInstall, with the archive copy open and the destination
// held: the destination's disk must hold the release's files, directories
// and links; when it is the archive copy's disk (the same disk counted
// once) and the copy gives its room back as the install goes, only what
// stands beside the copy before its part is given back, the largest file,
// is needed beyond the copy itself. Both add a margin for what the file
// system keeps of the files. Too little for the install fails with 101 at
// `at`; the words name the disk and both sizes. DOS asks the drives for their free clusters and
// reckons every file in whole ones, with no margin and no words; its copy,
// whole by then, is out of its disk's free room already.
bool RoomForCopy(FileHandle& file);
void RequireRoomForInstall(FileHandle& archive, Place at);

// A file's mode and modification time as a package records them. The time
// comes in the form of the platform the package was built for: seconds
// since 1970-01-01 00:00 UTC (`high` the upper half, two's complement) on
// the host, DOS's own time and date words (`low` = time | date << 16, local
// time) on DOS, so that neither has to convert what it is given.
constexpr uint8_t kStampNone = 0;  // nothing recorded: the file stays as made
constexpr uint8_t kStampSeconds = 1;
constexpr uint8_t kStampDosWords = 2;
struct FileStamp {
    uint8_t form;
    bool executable;
    uint32_t low;
    uint32_t high;
    // The permission bits (rwx for owner, group and others) the file is to
    // have, less the umask, with kPermissionsKept where the package records
    // them; 0 when it records only `executable`. Only the host keeps them.
    uint16_t permissions;
};
constexpr uint16_t kPermissionsKept = 0x8000;

// Gives the open file being made (CreateEmpty) the stamp at its close, on
// its handle, so that no write after it moves the time on. On the host it
// gets the stamp's permissions, or without them 0755 when executable, else
// 0644, each less the umask, and its
// time is set to the second; a device written in place is left alone, and
// a file system that keeps no modes or times keeps what it gives. DOS has
// no execute bit and takes the time words as they are; a drive that cannot
// keep them leaves the time of the write. A time in a form the platform
// does not take leaves the time as it is.
void StampFile(FileHandle& file, const FileStamp& stamp, Place at);

// CreateEmpty, then StampFile, as one step: where the platform can, the
// file is made with its mode, so that its close has only the time to set.
void CreateStamped(FileHandle& file, const FileStamp& stamp, Place at);

// A directory of the release, `path` one name or "DIR\SUB\NAME" below the
// current directory, gets the stamp's mode and time, once everything in it
// is in place (whatever is made in it after would move its time on).
// Every directory on the way, and the directory itself, is entered without
// following any link; a link met is refused with 5. A stamp without
// permissions or time leaves the directory as it is. Only the host keeps
// directories' modes and times: elsewhere it does nothing.
void StampDirectory(const ShortString& path, const FileStamp& stamp, Place at);

// Files of more than one name. KeepFirstName: the file this run made and
// closed last is the first name numbered `slot` (below 4096), whose
// identity MakeSecondName insists on. MakeSecondName makes `name`, one
// name in the current directory, another name of the file kept as `slot`,
// found at `firstPath` ("DIR\NAME", below the held destination) through
// real directories only: anything but that very file there is refused
// with 5. What stands at `name` is replaced as CreateEmpty replaces it, a
// directory or anything but a file or a link refused with 5. Only the
// host has them; DOS fails with 1.
void KeepFirstName(uint16_t slot);
void MakeSecondName(const ShortString& firstPath, uint16_t slot, const ShortString& name, Place at);

// Reads `count` records; fewer fails with 100. A count of 0 does nothing.
void ReadBlock(FileHandle& file, void* buffer, uint16_t count, Place at);
// Reads up to `count` records and returns how many whole records came; a
// short read is no failure (an odd trailing byte is read but not counted).
uint16_t ReadBlockCounted(FileHandle& file, void* buffer, uint16_t count, Place at);
// Writes `count` records; fewer (disk full) fails with 101.
void WriteBlock(FileHandle& file, const void* buffer, uint16_t count, Place at);
// Copies `count` records from the position of `from` (open for reading) to
// that of `to` (open for writing), moving both on, as ReadBlock and
// WriteBlock through `buffer` (`bufferRecords` of them at a time) would:
// fewer records to read fails with 100 at `readAt`, a full disk with 101 at
// `writeAt`. The host copies inside the kernel where both files are on one
// file system, which may share the blocks instead (a reflink); elsewhere,
// and on the other targets, the records go through the buffer.
void CopyRecords(FileHandle& from, FileHandle& to, FileOffset count, void* buffer,
                 uint16_t bufferRecords, Place readAt, Place writeAt);
// The buffer loop of CopyRecords, which every target falls back on.
void CopyRecordsThroughBuffer(FileHandle& from, FileHandle& to, FileOffset count, void* buffer,
                              uint16_t bufferRecords, Place readAt, Place writeAt);

// Positions and lengths in records from the start.
void SeekRecord(FileHandle& file, FileOffset record, Place at);
FileOffset FileLength(FileHandle& file, Place at);
// Position at or past the length.
bool AtEnd(FileHandle& file, Place at);

// Act on the bound name. RenameFile rebinds the handle to the new name; a
// plain file already at that name is replaced (a directory there fails).
void EraseFile(FileHandle& file, Place at);
void RenameFile(FileHandle& file, const ShortString& name, Place at);

// Full DOS path of the running executable.
void OwnProgramPath(ShortString& path);
// Current directory of the current drive, with its drive ("C:\TMP").
void CurrentDir(ShortString& path, Place at);
// A leading drive letter also makes that drive current.
void ChangeDir(const ShortString& path, Place at);
// Makes the directory of that one name below the current one current. On
// the host a symbolic link at the name is followed only when it belongs to
// the user the program runs as (as the host's own protection of links in
// shared directories has it); another user's link is refused with 5, so
// that nothing is written wherever it points. The directory entered, a
// real one or a link's, must belong to the user, the superuser or the held
// destination's owner: another user's directory is refused with 5 too (as
// is one on the way of MakeLink and of RunMadeProgram).
void EnterSubdirectory(const ShortString& name, Place at);
// Makes a symbolic link at `path`, one name or "DIR\SUB\NAME" below the
// current directory, whose text is `target` (parts separated by '/', as the
// host keeps a link). Every directory on the way is entered without
// following any link at all: a link met there, whoever it belongs to, is
// refused with 5, so that a link's ".." steps are counted from the place
// the link really has. A link already at the name is replaced (the new one
// is made beside it and takes the name in one step); a plain file there is
// replaced as CreateEmpty replaces one; a directory or anything else there
// is refused with 5. DOS has no links: there it fails with 1.
void MakeLink(const ShortString& path, const ShortString& target, Place at);
// One level; the parent must exist.
void MakeDir(const ShortString& path, Place at);
// As MakeDir, but a failure is kept for TakeIoResult instead of stopping.
void MakeDirUnchecked(const ShortString& path);
// The last unchecked failure's number, then 0.
uint16_t TakeIoResult();

// Looks for an entry; mask 16 finds directories and plain files, not hidden
// or system ones. The outcome is read with SearchResult: 0 when found, else
// the DOS error number (2 or 3, 18 for no more entries).
void FindEntry(const ShortString& path, uint8_t attributeMask);
uint16_t SearchResult();

// Full path as DOS's TRUENAME gives it: adds the drive and the current
// directory, resolves "." and "..", accepts "/" for "\", and spells it in
// the case the platform keeps names in (upper case on DOS; the host's own
// above). An empty path gives the current directory ending in "\". Never
// fails: a name the platform cannot reach comes back expanded, and
// operations on it fail.
void ExpandPath(const ShortString& path, ShortString& expanded);

// Runs the program with the installer's environment and the command tail,
// waits for it to end, and tells whether it could be started.
bool RunProgram(const ShortString& path, const ShortString& commandTail);

// The destination, looked up once. HoldDestination opens the directory at
// the expanded path (the user's choice: links on its way are followed) and
// holds it for the rest of the run, so that a rename of it, or a link put
// at its name, changes nothing the installer does; it never stops, and a
// failure is kept for EnterDestination. EnterDestination makes the held
// directory current again, failing at `at` with what holding it gave. DOS
// has one user and no descriptors of directories: there it keeps the text
// and changes to it.
void HoldDestination(const ShortString& path);
void EnterDestination(Place at);

// Opens for reading the file that this run last made and closed under the
// bound name in the current directory (as OpenExisting does), only while
// the name still holds that very file: anything else there (another file,
// a link, a pipe) is refused with 5 before a byte of it is read. DOS runs
// one program at a time: there it is OpenExisting.
void OpenMade(FileHandle& file, uint8_t recordSize, Place at);

// The file being made (after CreateEmpty, before its close) is the
// release's program: what it is at its close, and after a rename of it, is
// what RunMadeProgram insists on.
void MarkProgram(FileHandle& file);
// Runs the marked program at `path`, a name below the held destination
// ("\DIR\NAME"), with the destination as its current directory, the
// installer's environment and none of its files, and waits for it; false
// when nothing was marked or it could not be started. A name that no
// longer holds the very file marked is refused with 5 at `at`, and nothing
// is run. The host also fails at `at` when the marked program cannot be
// started (11 for a file that is no program it runs), naming it in the
// words. DOS: RunProgram of the destination's text followed by `path`.
bool RunMadeProgram(const ShortString& path, const ShortString& commandTail, Place at);
