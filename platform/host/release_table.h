// The release's file table as the host's own tools read it (the options of
// the host installer): straight from a package block (installer/
// package_format.h), so that the platform needs nothing of the installer to
// name what an install makes.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform/short_string.h"

struct TableEntry {
    ShortString name;  // as stored; a word-form name ends in '_'
    uint8_t kind;      // package_format kKindFile or kKindDirectory
    int64_t size;
    uint32_t checksum;
};

uint16_t TableEntryCount(const uint8_t* block);
int32_t TablePayloadOffset(const uint8_t* block);
// Entries are numbered 1..TableEntryCount.
void ReadTableEntry(const uint8_t* block, uint16_t entry, TableEntry& out);
// A text field of the block's header (kReleaserAt, kDateAt, ...).
void ReadTableText(const uint8_t* block, uint16_t at, uint8_t capacity, ShortString& text);
// The releaser name as the release panel shows it: each code lowered by
// one, the padding dropped.
void TableReleaser(const uint8_t* block, ShortString& releaser);

// The extraction enters every directory entry from the destination, so a
// file lies in the directory of the last directory entry before it. Fed
// the entries in order, this gives each one's name below the destination:
// "DIR\SUB\" for a directory, "DIR\SUB\NAME.EXT" for a file, and a
// word-form file under its final name (the '_' replaced by 'C').
struct InstalledWalk {
    ShortString directory;  // the last directory entry, its parts joined by '\'
};
void StartWalk(InstalledWalk& walk);
void InstalledName(InstalledWalk& walk, const TableEntry& entry, ShortString& installed);
// The line the extraction's log window shows for the entry: the stored
// name, in the directory the walk is in (before InstalledName moves it on).
void LogLineOf(const InstalledWalk& walk, const TableEntry& entry, ShortString& line);

// A DOS-form relative name ("SUB\NAME.EXT") as the host spells it
// ("SUB/NAME.EXT", UTF-8); false when it does not fit `cap`.
bool HostFormOf(const ShortString& name, char* out, size_t cap);
