// What the host file services keep of the current directory, so that an
// entry of a release costs a system call or two and no scan of its
// directory: the DOS text of the directory (DOS keeps it so too), and, for a
// directory the layer made itself, the names in it, as a set of their
// case-folded hashes: such a directory starts empty and the set follows the
// layer's own changes. Both belong to the directory they were taken from,
// told by its device and inode, taken by one stat of "." and kept while the
// layer holds files open, until the next change of directory. Anything the
// layer does that the set cannot follow, and the start of another program,
// make it forget the names; a change made meanwhile by another program in a
// directory the installer has just made is not seen. Directories that were
// there before are searched on disk at every look-up, so that what others
// put in them is always found.
#pragma once

#include <stdint.h>

#include "platform/short_string.h"

// Whether an entry whose name folds equal to `name` (UTF-8, one component)
// may be in the current directory. False only where the directory's names
// are known and none of them matches.
bool MayBeInCurrentDir(const char* name);
// The layer made an entry by this name in the current directory, right
// after looking the name up there.
void NoteNameInCurrentDir(const char* name);
// The layer made this directory (a host path): it is empty.
void NoteMadeDirectory(const char* hostPath);
// The layer changed a directory in a way the set cannot follow.
void ForgetDirectoryNames();

// The DOS text of the current directory and the failure number of taking
// it, as kept since the directory was last current; false when nothing is
// kept for it.
bool KeptCurrentDir(ShortString& path, uint16_t& error);
void KeepCurrentDir(const ShortString& path, uint16_t error);
// A directory on the way to the current one may have a new name.
void ForgetCurrentDirText();
// The process is about to change its working directory (whether or not the
// change succeeds): its identity is taken again when next asked.
void NoteChangeOfDirectory();
// Whether the layer holds any file open: while it does, the program is at
// work through the layer, and the identity of the current directory is kept.
void NoteFilesOpen(bool open);
