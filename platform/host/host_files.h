// What the host file services share among their own files: the steps every
// operation on a named file takes.
#pragma once

#include <sys/stat.h>

#include "platform/files.h"
#include "platform/host/paths.h"

// The host path of a name that must end in a name of its own: a root, "."
// or ".." name a directory, which is no file to open, make or erase.
void ResolveNamed(const ShortString& name, HostPath& host, Place at);
int OpenRetrying(const char* path, int flags, mode_t mode = 0);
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

// The number the last failed MakeDirUnchecked gave, kept when TakeIoResult
// has taken it: a run from the command line names it when it gives up on
// a destination the editor would have asked for again.
uint16_t LastUncheckedFailure();
