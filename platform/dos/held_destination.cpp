// The destination on DOS: one user, one program at a time, and no handle
// on a directory, so the destination is its text and a file made is the
// file at its name.
#include "platform/files.h"

namespace {

ShortString held;

}  // namespace

void HoldDestination(const ShortString& path) {
    AssignText(held, path);
}

void EnterDestination(Place at) {
    ChangeDir(held, at);
}

void OpenMade(FileHandle& file, uint8_t recordSize, Place at) {
    OpenExisting(file, recordSize, at);
}

void MarkProgram(FileHandle&) {}

// The program at the name runs whether or not this run wrote it, as DOS
// always ran the viewer it found there.
bool RunMadeProgram(const ShortString& path, const ShortString& commandTail, Place) {
    ShortString program;
    AssignText(program, held);
    AppendText(program, path);
    return RunProgram(program, commandTail);
}
