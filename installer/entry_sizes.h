// The entries' offsets and sizes where a release reaches past the table's
// 32-bit fields (size_format.h). EntryOffset and EntrySize (package.h)
// give the record's numbers where the block holds a sound one.
#pragma once

// Whether the block's SIZE record, when it has one, holds together with
// the table: its form and length, every number one a file can have, and
// every table field the record's number, or kFieldFull where that does not
// fit. A target that keeps 32-bit offsets (dos) never reads the record: a
// table of kFieldFull fields reaches past every file it makes.
bool EntrySizesSound();
