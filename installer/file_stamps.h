// Each entry's mode and modification time, from the package block's record
// of them (stamp_format.h), for the files the extraction makes.
#pragma once

#include <stdint.h>

#include "platform/files.h"

// Entries are numbered 1..EntryCount(). Without a usable record (a block
// built before there was one), the stamp's form is kStampNone.
FileStamp EntryStamp(uint16_t entry);

// Whether the record gives directories stamps of their own (the host's form
// with modes): the others have no row for them to read.
bool DirectoriesStamped();
