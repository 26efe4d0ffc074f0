// The destination by its text, where one user runs one program at a time
// and nobody else acts on the files: DOS, which has no handle on a
// directory, and the recorder's scratch drive. A file made is the file at
// its name there.
#include "platform/held_destination_text.h"

#include "platform/files.h"

ShortString gHeldDestination;

void HoldDestination(const ShortString& path) {
    AssignText(gHeldDestination, path);
}

void EnterDestination(Place at) {
    ChangeDir(gHeldDestination, at);
}

void OpenMade(FileHandle& file, uint8_t recordSize, Place at) {
    OpenExisting(file, recordSize, at);
}

void MarkProgram(FileHandle&) {}

// The program at the name runs whether or not this run wrote it, as DOS
// always ran the viewer it found there; a recording runs no program.
bool RunMadeProgram(const ShortString& path, const ShortString& commandTail, Place) {
    ShortString program;
    AssignText(program, gHeldDestination);
    AppendText(program, path);
    return RunProgram(program, commandTail);
}
