// A release's symbolic links. Each link entry's payload bytes are the link's
// text; the links are made only once every file and directory of the
// release is in place, so that no file of the release is ever written
// through a link the release made, and each from the destination, down to
// its directory, without following any link on the way.
#pragma once

#include <stdint.h>

#include "platform/files.h"
#include "platform/short_string.h"

// Whether a link's text keeps to the form a link may be made with: any
// number of ".." steps first, then plain names, parts separated by '/', no
// "." or empty part, no '\' (which the host would take for part of a name
// and DOS for a separator), and no more steps than `depth`, the number of
// directories the link lies below the destination. A link of that form,
// made where its directory really is, leads to the destination or below it.
bool LinkTargetStaysBelow(const ShortString& target, uint16_t depth);

// Makes every link entry of the file table, in table order, reading each
// one's text from the archive copy (open, read to its end). A text of the
// wrong form fails with 13 before anything is made for it. Each is made from
// the held destination.
void MakeReleaseLinks(FileHandle& archive);
