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

// Where the entry's name lies in the block (its row, or the table's name
// when the row is empty) and its length in bytes. Asked in table order,
// each row is found from the one before it.
uint32_t RecordedNameAt(uint16_t entry, uint16_t& length);
// A file's or a link's name: one part of at most 255 bytes.
void RecordedName(uint16_t entry, ShortString& name);
// How many parts the directory entry's path has (0 for none, the destination).
uint16_t RecordedDepth(uint16_t directoryEntry);

// Makes the directory entry's directory current: from the destination, one
// part at a time, making only the last (its parents come from entries
// before it). `real` enters no link at all, whoever's (the way to a link
// the release makes); else a link is entered as EnterSubdirectory allows.
void EnterRecordedDirectory(uint16_t directoryEntry, bool real, Place destinationAt, Place enterAt,
                            Place makeAt);

// A recorded name as the screen shows it (CP437, '?' for what CP437 lacks).
void ShownRecordedName(const ShortString& name, ShortString& shown);

// The log window's line for the entry, each name as the screen can show it:
// a directory as its path and "\", a file or a link as its name behind
// `shownDirectory`, the line of the directory entry before it without its
// "\" (empty for the destination itself).
void RecordedEntryLine(uint16_t entry, uint8_t kind, const ShortString& shownDirectory,
                       ShortString& line);
