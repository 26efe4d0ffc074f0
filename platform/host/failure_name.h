// What the file or directory was that a failing call was about, so that
// the words after a failure report can name it: every fail-stop operation
// of the file layer notes its entry as it starts, and the failure, at the
// very place of that operation, turns the note into the path the user
// knows (below the destination when it lies there). A note of another
// place is an operation that ended well: its entry is not named.
#pragma once

#include <stddef.h>

#include "platform/files.h"

// What the operation expected at the name, so that the words can say
// when something else was there.
constexpr uint8_t kNamedFile = 0;
constexpr uint8_t kNamedDirectory = 1;

// A DOS name, looked up from the current directory when the failure comes.
// `doing` is a constant text ("making", "entering the directory").
void NoteNamed(const ShortString& name, uint8_t kind, const char* doing, Place at);
// An open file: found by its descriptor, wherever the current directory
// has gone since it was opened.
void NoteNamedHandle(const FileHandle& file, const char* doing, Place at);
// A host path (absolute, or from the current directory) as it stands,
// kept by its address: a constant or a module's own buffer.
void NoteNamedHostPath(const char* hostPath, uint8_t kind, const char* doing, Place at);

// At the failure at `at`, before any file is closed or removed: the
// words' ending, " (while making pkg/x, which is a directory)", is made
// then, or left empty when nothing was noted at that place.
void SettleFailureName(uint16_t number, Place at);
const char* FailureNameWords();
