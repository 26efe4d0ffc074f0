// The release's build settings and file table, read-only, from the package
// block linked into the program (package_format.h).
#pragma once

#include <stdint.h>

#include "platform/file_offset.h"
#include "platform/short_string.h"

constexpr uint8_t kEntryKindDirectory = 0;
constexpr uint8_t kEntryKindFile = 1;
constexpr uint8_t kEntryKindLink = 2;

int32_t PayloadOffset();
uint16_t EntryCount();
// Entries are numbered 1..EntryCount().
void EntryName(uint16_t entry, ShortString& name);
// Where the entry's bytes start in the payload, and how many there are: the
// 64-bit numbers of the block's SIZE record where the program reads one
// (entry_sizes.h), else the table's.
FileOffset EntryOffset(uint16_t entry);
FileOffset EntrySize(uint16_t entry);
// The table's own 32-bit fields.
int32_t TableOffset(uint16_t entry);
int32_t TableSize(uint16_t entry);
uint8_t EntryKind(uint16_t entry);
// The CRC-32 of the entry's payload bytes (0 for a directory).
uint32_t EntryChecksum(uint16_t entry);

// Where the body of the block's record with this 4-character tag starts,
// and its length; 0 (and length 0) when the block holds no such record
// inside it. Tests and older blocks hold none, so each caller has a meaning
// for that. Asked for package_format::kEndTag, it gives the place behind
// the list's end, and the end's length, when the list is whole.
uint32_t RecordAt(const char* tag, uint32_t& bodyBytes);
// Reads inside a record's body, by the place RecordAt gave.
uint8_t RecordByte(uint32_t at);
uint16_t RecordU16(uint32_t at);
uint32_t RecordU32(uint32_t at);

// The releaser name as stored: exactly 10 characters, each code raised by one.
void StoredReleaserName(ShortString& name);
void ReleaseDate(ShortString& date);
void ReleaseTime(ShortString& time);
// Taken relative to the destination, e.g. "\QEM-INFO.EXE".
void ViewerName(ShortString& name);
// The background screen in text-buffer layout, copied into `screen`.
constexpr uint16_t kBackgroundScreenBytes = 4000;
void ReadBackgroundScreen(uint8_t* screen);

// The archive copy's name in the start directory.
constexpr const char* kArchiveCopyName = "TEMPINST.QEM";
