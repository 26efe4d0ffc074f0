// Placeholders until the file services land: every call ends the program.
#include <windows.h>

#include "platform/failure.h"
#include "platform/files.h"

namespace {
// Ends the process at once with exit code 1, whichever service was called, and prints nothing.
// Being noreturn, it lets the functions below that have a result do without a return statement.
[[noreturn]] void Missing() {
    ExitProcess(1);
}
}  // namespace

// The number becomes the exit code, as in failure.cpp, but no report or words are written and the
// place is dropped. Both files define FailStop and EndProgram, so one program can link only one of
// them.
void FailStop(uint16_t number, Place) {
    ExitProcess(number);
}
void EndProgram(uint8_t code) {
    ExitProcess(code);
}
void BindFile(FileHandle&, const ShortString&) {
    Missing();
}
void BindFile(FileHandle&, const char*) {
    Missing();
}
void OpenExisting(FileHandle&, uint8_t, Place) {
    Missing();
}
void CreateEmpty(FileHandle&, uint8_t, Place) {
    Missing();
}
void CreateOwn(FileHandle&, uint8_t, Place) {
    Missing();
}
void OpenOwn(FileHandle&, uint8_t, Place) {
    Missing();
}
void EraseOwn(FileHandle&, Place) {
    Missing();
}
void CloseFile(FileHandle&, Place) {
    Missing();
}
void StampFile(FileHandle&, const FileStamp&, Place) {
    Missing();
}
void ReadBlock(FileHandle&, void*, uint16_t, Place) {
    Missing();
}
uint16_t ReadBlockCounted(FileHandle&, void*, uint16_t, Place) {
    Missing();
}
void WriteBlock(FileHandle&, const void*, uint16_t, Place) {
    Missing();
}
void SeekRecord(FileHandle&, int32_t, Place) {
    Missing();
}
int32_t FileLength(FileHandle&, Place) {
    Missing();
}
bool AtEnd(FileHandle&, Place) {
    Missing();
}
void EraseFile(FileHandle&, Place) {
    Missing();
}
void RenameFile(FileHandle&, const ShortString&, Place) {
    Missing();
}
void OwnProgramPath(ShortString&) {
    Missing();
}
void CurrentDir(ShortString&, Place) {
    Missing();
}
void ChangeDir(const ShortString&, Place) {
    Missing();
}
void EnterSubdirectory(const ShortString&, Place) {
    Missing();
}
void MakeLink(const ShortString&, const ShortString&, Place) {
    Missing();
}
void MakeDir(const ShortString&, Place) {
    Missing();
}
// Ends the program like the rest, so no caller gets as far as asking for a result afterwards.
void MakeDirUnchecked(const ShortString&) {
    Missing();
}
uint16_t TakeIoResult() {
    Missing();
}
void FindEntry(const ShortString&, uint8_t) {
    Missing();
}
uint16_t SearchResult() {
    Missing();
}
void ExpandPath(const ShortString&, ShortString&) {
    Missing();
}
// Does not return false as launch.cpp does when a program cannot be started: the caller never gets
// control back.
bool RunProgram(const ShortString&, const ShortString&) {
    Missing();
}
