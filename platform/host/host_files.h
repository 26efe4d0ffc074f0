// What the host file services share among their own files: the steps every
// operation on a named file takes.
#pragma once

#include <fcntl.h>
#include <stddef.h>
#include <sys/stat.h>

#include "platform/files.h"
#include "platform/host/paths.h"

// The host path of a name that must end in a name of its own: a root, "."
// or ".." name a directory, which is no file to open, make or erase.
void ResolveNamed(const ShortString& name, HostPath& host, Place at);
// One plain name of a walk below a directory: a drive, "." or ".." would
// lead elsewhere than one directory down.
bool PlainName(const ShortString& part);
int OpenRetrying(const char* path, int flags, mode_t mode = 0);
// A file the layer made, about to be opened again by its bound name and
// checked against what it was: the handle is closed, the name must name an
// entry (else 2), and the open takes kReopenFlags, neither through a link
// nor waiting for a writer at a pipe, either being something other than the
// file made. FailReopen stops at `at` for an open that failed, a link
// being access denied.
constexpr int kReopenFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
void ResolveToReopen(FileHandle& file, HostPath& host, Place at);
[[noreturn]] void FailReopen(Place at);
// What the layer keeps of the current directory's names follows a name it
// made there; a name made anywhere else makes it forget them.
void NoteMadeName(const HostPath& host);
// Starts keeping a descriptor just opened for the handle (open_files.h);
// `status` is nullptr for a file the layer has just made.
void Keep(FileHandle& file, int fd, int mode, const struct stat* status, uint8_t recordSize,
          Place at);

// The program's own file is being closed: what it now is, is what OpenOwn
// and EraseOwn will insist on.
void NoteOwnFileClosing(int fd);
// The program ends on a failure: the own file goes, wherever the program
// stands by then, but only while its name still holds the very file that
// was made. ForgetMadeOwn: it was erased already.
void DiscardOwnFile();
void ForgetMadeOwn();
// Whether the own file open on `file` (by OpenOwn) can give its room back
// (GiveBackRead): open for writing too, on a file system with holes.
bool CanGiveBack(FileHandle& file);

// The destination as HoldDestination holds it (held_destination.cpp): its
// descriptor (O_PATH), or -1 when none is held; and its host path as it
// was named then, for a program's name.
int HeldDestination();
const char* HeldDestinationPath();
bool HeldDestinationOwnedBy(uid_t owner);
// A directory below the destination, just opened on `fd` at `hostPath`
// (as ResolvePath spelled it), may be entered only when it belongs to the
// user the program runs as, to the superuser or to the destination's
// owner: anyone else could change what the installer writes there. Else
// the program stops with 5 at `at`, its words naming the directory and its
// owner.
void RequireEnterable(int fd, const char* hostPath, Place at);
// The host path of `hostPath` (as ResolvePath spelled it) for the user's
// eyes: a relative one from the current directory, into `full`.
void ShownPath(const char* hostPath, char* full, size_t capacity);

// The file being made is closed (made_identity.cpp): what it now is, is
// what OpenMade insists on, and RunMadeProgram when it was marked.
void NoteMadeFileClosing(int fd);
// Whether `status` is the file marked as the release's program, as it was
// at its close; false when nothing was marked.
bool ProgramMarked();
// A new destination: no program of an earlier one is run from it.
void ForgetMarkedProgram();
bool IsMarkedProgram(const struct stat& status);
// What the file made and closed last is, for a second name of it; false
// when no file was.
bool LastMadeFile(dev_t& device, ino_t& inode);

// The number the last failed MakeDirUnchecked gave, kept when TakeIoResult
// has taken it: a run from the command line names it when it gives up on
// a destination the editor would have asked for again.
uint16_t LastUncheckedFailure();
