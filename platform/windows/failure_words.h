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

// The directory (or, with `link`, the link) about to be refused with
// access denied because of whose it is: its Windows path and its owner,
// which the words of the failure then name.
void NoteRefusedOwner(const wchar_t* path, PSID owner, bool link);
