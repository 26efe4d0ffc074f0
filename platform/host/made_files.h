// The files the layer is making. A new name is written in place; an
// existing name gets a new file beside it, under a temporary name, that
// takes the name's place only at its close, so that the old file stays
// whole until then (other names of it keep their content, a full disk
// leaves it as it was). A file still being made when the program ends
// early is removed, so that no partial file is left under a release's name.
#pragma once

#include <sys/types.h>
#include <time.h>

#include "platform/place.h"

// The user's umask, which the files made take their modes less.
mode_t CreationMask();

// The next file made is made with `mode` (less the umask) rather than
// 0644, as the mode it is to end with: MakeNextWith(0644) again after it.
void MakeNextWith(mode_t mode);

// Each returns the descriptor of a file made new (O_EXCL, never through a
// link) for writing, or -1 with errno set.
//
// `path` names nothing yet: the file is made there.
int MakeNewFile(const char* path);
// `path` names a regular file or a symbolic link (`leaf` is where its last
// component starts): the file is made beside it, under a name of the
// layer's own, given in `temporary` (256 bytes). `inCurrentDir` says that
// the directory is the current one, whose names the layer keeps.
int MakeReplacement(const char* path, size_t leaf, bool inCurrentDir, char* temporary);

// The mode and, unless `modified` is null, the modification time the file
// being made on `fd` is to have; a descriptor of anything else (a device
// written in place) is left alone. A file is made 644 less the umask, the
// least any file ends with, and given its mode at its close: this one, or
// else 666 less the umask.
void StampMadeFile(int fd, mode_t mode, const struct timespec* modified);
// At the file's close, once all it was written has reached it and before
// its descriptor is closed: the stamp is set through the descriptor,
// failing at `at`. On a file system that keeps no modes or times the file
// keeps what that gives it.
void ApplyMadeFileStamp(int fd, Place at);

// Whether `fd` is a file the layer is making (and has not closed yet).
bool IsBeingMade(int fd);

// At the file's close (after its descriptor was closed): a replacement
// takes its name's place now, failing at `at`; the file is no longer being
// made either way.
void FinishMadeFile(int fd, Place at);

// The program ends before the files being made were finished: each one
// still standing where it was made is removed.
void DiscardMadeFiles();
