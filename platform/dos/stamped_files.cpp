// A file made with its stamp, and a directory's stamp: this target keeps a
// file's mode (if any) at its close, as StampFile sets it, and keeps no
// modes or times of directories.
#include "platform/files.h"

void CreateStamped(FileHandle& file, const FileStamp& stamp, Place at) {
    CreateEmpty(file, 1, at);
    StampFile(file, stamp, at);
}

void StampDirectory(const ShortString&, const FileStamp&, Place) {}
