// A file made with its stamp, and a directory's stamp: this target keeps a
// file's mode (if any) at its close, as StampFile sets it, and keeps no
// modes or times of directories.
#include "platform/files.h"

void CreateStamped(FileHandle& file, const FileStamp& stamp, Place at) {
    CreateEmpty(file, 1, at);
    StampFile(file, stamp, at);
}

void StampDirectory(const ShortString&, const FileStamp&, Place) {}

// The recording measures the install's steps: a second name is one file made.
void KeepFirstName(uint16_t) {}

void MakeSecondName(const ShortString&, uint16_t, const ShortString& name, Place at) {
    FileHandle file;
    BindFile(file, name);
    CreateEmpty(file, 1, at);
    CloseFile(file, at);
}
