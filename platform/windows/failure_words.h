// What a failure report's number means, in words, for the line the windows
// installer writes on standard error after the report: the report itself
// stays as DOS printed it, and the user still learns what went wrong and
// what to do about it.
#pragma once

#include <stdint.h>
#include <windows.h>

// The sentence for a number; null for a number the installer never reports.
const char* FailureWords(uint16_t number);

// Writes "installer: " and the words as one line to standard error; for
// access denied it names the user the installer runs as, and the entry
// refused for its owner when there is one.
void WriteFailureWords(uint16_t number);

// What is about to be refused with access denied, which the words of the
// failure then name by its Windows path: a directory or a link because of
// whose it is (its owner given), the destination because it is no longer
// the directory held, a file the installer wrote because it is no longer
// that file.
// Why the install ends with 101 before anything was written: the disk too
// small, what it needs and what is free, which the words of the failure
// then give instead of a full disk's.
void NoteRoomShortage(const wchar_t* words);

enum class Refusal { kDirectory, kLink, kDestinationMoved, kFileChanged };
void NoteRefusal(Refusal what, const wchar_t* path, PSID owner = nullptr);
