// What the host file services keep of each open file. The layer sees every
// read, write and seek, so it knows each file's position and length and asks
// the kernel for them only at the open, or where another open handle of the
// same file may have changed it. A few files at a time get a buffer of the
// layer's own: read-ahead for a file open for reading, write-behind for one
// open for writing. Pending writes reach the kernel when their buffer is
// full and at close, seek, erase, rename, program launch and program end; a
// write that fails there stops the program with the DOS number at the place
// of the call that flushed. DOS keeps lengths and positions in its own file
// table the same way.
#pragma once

#include <stdint.h>
#include <sys/stat.h>
#include <sys/types.h>

#include "platform/place.h"

// Starts keeping a descriptor just opened (O_RDONLY or O_WRONLY) with what
// fstat gave for it, or nullptr for a file the layer has just made (O_EXCL):
// a regular file of length 0. False when the table is full: DOS's own handle
// table has an end too, and the caller fails with "too many open files".
bool KeepOpenFile(int fd, int mode, const struct stat* status);
// The mode it was kept with, or -1 for a descriptor not kept.
int KeptMode(int fd);
// Flushes what is pending (failing at `at`) and forgets the descriptor; the
// caller closes it.
void FlushAndForget(int fd, Place at);
// Forgets without flushing: for a descriptor that is closed on a failure.
void ForgetOpenFile(int fd);

// Reads up to `wanted` bytes at the position and moves it on; fewer only at
// the end of the file.
size_t ReadKept(int fd, void* buffer, size_t wanted, Place at);
// Writes at the position and moves it on.
void WriteKept(int fd, const void* buffer, size_t count, Place at);
void SeekKept(int fd, off_t offset, Place at);
// Copies up to `count` bytes from the position of the kept file `from` to
// that of `to`, moving both on, and tells how many went; the caller copies
// the rest through a buffer of its own. What was read ahead is written as
// WriteKept writes it; a large rest is copied by the kernel, where it can
// copy between the two files. A full disk stops the program at `writeAt`;
// anything else that keeps the kernel from copying leaves the rest to the
// caller, whose reads and writes meet the failure where it belongs.
size_t CopyKept(int from, int to, size_t count, Place readAt, Place writeAt);
off_t KeptPosition(int fd);
off_t KeptLength(int fd, Place at);

// Writes what is pending for one descriptor, or for all, stopping at `at`
// on a failure.
void FlushKept(int fd, Place at);
void FlushAllKept(Place at);
// Tries every pending buffer and tells whether all went; what could not be
// written stays for the next flush, which reports it at its own place.
bool TryFlushAllKept();
