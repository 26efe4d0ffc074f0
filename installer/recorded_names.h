// Each entry's name as the release's own file system had it, from the
// package block's record of them (name_format.h): what a host or windows
// installer creates, enters and shows, in place of the table's CP437 names.
#pragma once

#include <stdint.h>

#include "platform/place.h"
#include "platform/short_string.h"

// Whether the block records its names; a block without the record names
// every entry by the table, as it always did.
bool NamesRecorded();
// Whether the record, when there is one, is whole and every name in it is
// one a directory can hold below the destination (name_format.h).
bool RecordedNamesSound();

// Starts the walk of an extraction: where the release records its names,
// the file services take names as they are (TakeNamesAsRecorded) until
// EndRecordedNames.
void StartRecordedNames();
void EndRecordedNames();
// The entry, where the release records its names: its log line shown
// (before anything of it is made, so that after a failure the window's last
// line names it), a directory made and entered part by part from the
// destination (its parents come from entries before it) and its path as
// the screen shows it put in `name`, a file's or a link's name put in
// `name`, the bytes to create. False, doing nothing,
// where the release records none.
bool TakeRecordedEntry(uint16_t entry, uint8_t kind, ShortString& name);
// Makes the link entry `entry` in the directory of the last directory
// entry before it with the text `target`, where the release records its
// names: each directory on the way entered as it really is, no link at
// all, so that the text's ".." steps count from there. False where it
// records none.
bool MakeRecordedLink(uint16_t entry, const ShortString& target);
// Where the release records its names: true, and the entry's path below
// the destination as recorded in `path` ('\' between its parts, which no
// recorded name holds; a file's behind its directory entry's), or an empty
// `path` when it is longer than a text holds. False where it records none.
bool RecordedPath(uint16_t entry, ShortString& path);
