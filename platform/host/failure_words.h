// What a failure report's number means, in words, for the line the host
// installer writes on standard error after the report: the report itself
// stays as DOS printed it, and the user still learns what went wrong and
// what to do about it.
#pragma once

#include <stdint.h>

#include "platform/place.h"

// The sentence for a number, where the place can say more than the number
// (the console's start, a destination given on the command line); null
// for a number the installer never reports.
const char* FailureWords(uint16_t number, Place at);

// Writes "installer: " and the words as one line to standard error; for
// access denied it names the user the installer runs as.
void WriteFailureWords(uint16_t number, Place at);

// What access denied meant at the failure about to be reported, when the
// layer knows more than the number: the refusal's own words (up to 5 KiB,
// a directory's path or a program's name in them), written instead of the
// general ones. Kept until the report.
void NoteAccessRefusal(const char* words);

// Why the release's program could not be started, with its path: written
// instead of the general words for the number that reports it.
void NoteStartRefusal(const char* words);

// What a full disk meant, when it was found before anything was written:
// the disk, the room needed and the room free, written instead of the
// general words for 101.
void NoteRoomShortage(const char* words);

// A line left open on standard error (a progress bar drawn in place) is
// ended before the report, so that the report starts a line of its own.
void NoteErrorLineOpen(bool open);
void EndOpenErrorLine();
