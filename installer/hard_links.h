// Files of the release with more than one name (the block's "HARD" record,
// hard_link_format.h): each first name is made as any file is, and each
// second name, when the extraction comes to it, is made another name of
// that very file, which is then in place.
#pragma once

#include <stdint.h>

#include "platform/short_string.h"

// Before the first entry: the record of the block, checked whole by then.
void StartSecondNames();
// When `entry`, called `name` in the current directory, is a second name:
// made, and true. False for any other entry.
bool MadeAsSecondName(uint16_t entry, const ShortString& name);
// After the file of `entry` is made and closed: kept when it is a first name.
void KeepIfFirstName(uint16_t entry);
// Whether the block's record holds together (package_check.h).
bool SecondNamesSound();
