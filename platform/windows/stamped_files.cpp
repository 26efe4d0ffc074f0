// A file made with its stamp, and a directory's stamp: this target keeps a
// file's mode (if any) at its close, as StampFile sets it, and keeps no
// modes or times of directories.
#include "platform/failure.h"
#include "platform/files.h"

void CreateStamped(FileHandle& file, const FileStamp& stamp, Place at) {
    CreateEmpty(file, 1, at);
    StampFile(file, stamp, at);
}

void StampDirectory(const ShortString&, const FileStamp&, Place) {}

// Second names are the host's alone: a release for this target holds none.
void KeepFirstName(uint16_t) {}

void MakeSecondName(const ShortString&, uint16_t, const ShortString&, Place at) {
    FailStop(kErrorInvalidFunction, at);
}
