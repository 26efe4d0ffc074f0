// DOS names on the host file system. A DOS path ("C:\DIR\NAME.EXT", CP437)
// is turned into a host path (UTF-8) one component at a time: each
// component names the host entry that matches it case-insensitively (an
// exact match wins; among several others the first in byte order), and a
// component that matches nothing keeps the spelling it was given, so a new
// name is created as typed. "." and ".." are resolved in the text, as DOS
// does, before anything is looked up. CP437 and UTF-8 meet here and nowhere
// else in the file services.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform/short_string.h"

// Ample for any path a ShortString can name: 255 CP437 characters take at
// most three UTF-8 bytes each.
constexpr size_t kHostPathCapacity = 4096;

struct HostPath {
    // NUL-terminated, absolute ("/tmp/x") or relative to the current
    // directory ("./x", "./../x"), so that a deep current directory never
    // limits a relative name.
    char text[kHostPathCapacity];
    size_t leaf;  // where the last component starts in text
    // The path ends in a name. A root, the current directory or a chain of
    // ".." name only a directory, which no file operation can create, open
    // or erase.
    bool named;
    bool exists;  // the last name matched an entry; text spells it as the host does
    // Only from ResolvePathToMake: `exists` is false because the names kept
    // of the current directory hold none like it, and nothing was looked at
    // on disk; the O_EXCL create that follows finds out.
    bool unlooked;
    char spelled[256];  // the last name as the DOS path gives it, in UTF-8
    // One name relative to the current directory: what the layer keeps of
    // that directory's names answers for it (current_dir.h).
    bool inCurrentDir;
};

// Finds the host path for a DOS path. Returns 0, or the DOS error number:
// 15 for a drive other than C:, 3 when a directory on the way is missing or
// a component cannot be a host name (a '*' or '?' wildcard, a NUL byte, more
// than 255 bytes), or another number from the host's error (dos_errors.h).
// Whether the last name exists is no failure here; `exists` tells.
uint16_t ResolvePath(const ShortString& path, HostPath& host);
// As ResolvePath, for a file about to be made with O_EXCL: a last name that
// the current directory's kept names rule out in any case is taken as
// absent without the look on disk (`unlooked`). What the user's own hand put
// at that very name meanwhile, which that look would find, makes the create
// fail with EEXIST instead, and ResolvePath then finds it.
uint16_t ResolvePathToMake(const ShortString& path, HostPath& host);

// Whether the file services take names as a release records them
// (TakeNamesAsRecorded, files.h).
bool NamesAsRecorded();
// A name's bytes as the host spells them, NUL-terminated in `out`: as they
// stand while names are taken as recorded, else converted from CP437.
// kNotConvertible when they do not fit.
size_t HostBytesOf(const uint8_t* name, size_t n, char* out, size_t capacity);

// The DOS form "C:\..." of an absolute host path, and whether it really
// names that entry: false when it cannot be written in 255 CP437 characters
// or would lead elsewhere (a host name holding "\", a wildcard or a
// character CP437 lacks).
bool DosFormOf(const char* hostPath, ShortString& dos);
