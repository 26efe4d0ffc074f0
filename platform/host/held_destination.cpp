// The destination by its text (to be replaced by a held handle).
#include "platform/files.h"

namespace {

ShortString held;
bool marked = false;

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

void MarkProgram(FileHandle&) {
    marked = true;
}

bool RunMadeProgram(const ShortString& path, const ShortString& commandTail, Place) {
    if (!marked) return false;
    ShortString program;
    AssignText(program, held);
    AppendText(program, path);
    return RunProgram(program, commandTail);
}
