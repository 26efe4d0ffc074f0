// The destination of a recording: the recorder's files are its own, and
// nobody else acts on them, so the destination is its text.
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

// A recording shows the install, not the program it installed.
bool RunMadeProgram(const ShortString&, const ShortString&, Place) {
    return false;
}
