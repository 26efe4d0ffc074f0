// What the host file services keep of the current directory, so that an
// entry of a release costs a system call or two and no scan of its
// directory, however many names it holds: the DOS text of the directory (DOS
// keeps it so too), and the names in it, as a set of their case-folded
// hashes.
//
// A set is built by one scan of the directory: the scan a look-up needs
// anyway when no entry has the exact name asked for. A directory the layer
// makes itself starts as an empty set. Either set follows the layer's own
// changes, and is trusted only while the directory is as the layer last saw
// it after them: its device and inode, change and modification times (to
// the nanosecond), size and link count, taken by a stat of "." at every
// look-up and after every change the set follows. A change by anyone else
// makes the layer read the directory again at its next look-up that needs a
// scan, so that what others put there is found. Anything the layer does that
// the set cannot follow makes it forget the names.
//
// A directory of the user's own that nobody else may write to (no write
// bit for group or others) is trusted without that stat: only the user
// could change it, and a look-up there costs no system call for its set.
// A name in the very case asked for is still looked at on disk when the
// set does not hold it, so that what the user's own hand put there
// meanwhile is found; only a case variant of it goes unseen.
//
// Another program can still add a name unseen: between the layer's look-up
// and the stat after its own change, or, where a file system's times are
// coarser than its changes and its size does not change with every name,
// within the same tick as the layer's last look. The set then misses that
// name until the directory is read again. That costs nothing of theirs: the
// layer makes every new name with O_EXCL, so it never takes over an entry of
// exactly that name, and never writes through a link; a case variant it
// missed only gets a second name beside it.
//
// Two sets are kept, each of up to 131,072 names in a table of 4-byte slots
// that grows with the directory (4 KiB at first, 1 MiB for 65,536 names):
// 2 MiB of static memory, of which only what a directory's names take is
// ever touched, and a new directory clears only the table its set had.
#pragma once

#include <stdint.h>

#include "platform/short_string.h"

// Whether an entry whose name folds equal to `name` (UTF-8, one component)
// may be in the current directory. False only where the directory's names
// are known, it has not changed since, and none of them matches.
bool MayBeInCurrentDir(const char* name);
// The entry of the current directory whose name equals `name` but for the
// case of ASCII letters (the first in byte order when there are several),
// into `match` (256 bytes); false when there is none. Reads the whole
// directory, and keeps its names for the look-ups after it.
bool FindFoldedInCurrentDir(const char* name, char* match);
// The layer made an entry by this name in the current directory, right
// after looking the name up there.
void NoteNameInCurrentDir(const char* name);
// The layer removed the entry by this name (as the host spells it) from the
// current directory, right after looking it up there.
void NoteNameGoneFromCurrentDir(const char* name);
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
