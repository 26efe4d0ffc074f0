// The payload's way out of the executable: copied into the archive copy in
// the current directory before anything else is shown.
#pragma once

#include <stdint.h>

#include "platform/file_offset.h"

// Checks the package block (package_check.h), then copies every byte of
// the running executable from `payloadOffset` to its end into the archive
// copy, made anew (an older one is cut to length 0). A block at fault ends
// the program with 23 before anything is made.
void SeparatePayload(FileOffset payloadOffset);
// Ends the program with exit code 0, leaving the empty file, when the archive
// copy holds nothing; returns otherwise.
void CheckArchive();
