// The extraction run: every package entry from the archive copy into the
// destination, with the progress bar and the log window following it.
#pragma once

#include <stdint.h>

#include "platform/short_string.h"

// Expects the archive copy in the current directory and the destination in
// existence. Returns with the start drive and directory current again, the
// archive copy erased and one key read.
void ExtractAll(const ShortString& destination);

// A copy with a..z raised to A..Z; every other code unchanged.
ShortString UpperText(const ShortString& text);

// What the log window shows for an entry: a directory as its name and "\";
// a file, and a link, as its name behind the current directory's part below
// the destination; nothing for an entry of another kind.
ShortString EntryLine(const ShortString& destination, const ShortString& currentDir,
                      const ShortString& name, uint8_t kind);
