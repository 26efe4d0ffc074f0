// DOS path texts ("C:\DIR\..\NAME.EXT") taken apart and put together again,
// as every target that maps them onto its own file system reads them: "."
// and ".." are applied in the text, before anything is looked up, and an
// expanded path is cut to what a ShortString holds.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform/short_string.h"

constexpr uint8_t kMaxPathComponents = 128;  // "A\A\A..." in 255 characters

// A DOS path taken apart, "." and ".." already applied to the components.
struct DosPath {
    uint8_t drive;  // the letter given, upper case; 0 when none
    bool absolute;
    bool trailingSeparator;
    uint8_t parents;  // ".." that climb above the start of a relative path
    uint8_t count;
    uint8_t start[kMaxPathComponents];
    uint8_t length[kMaxPathComponents];
};

// DOS takes "/" for "\" in a path.
bool IsDosSeparator(uint8_t c);

// `from` > 0 parses the text from there on, always relative, with no drive
// (what follows a home directory's "~", say).
void ParseDosPath(const ShortString& path, DosPath& parts, uint16_t from = 0);

// The rest of an expanded path behind its start in `text` ("C:" and the
// directory it is relative to, if any, without a closing "\"): the parents
// climbed, then each component behind a "\", and a closing "\" for a root
// or for a path that ended in a separator. `text` has room for 257
// characters beyond `used`.
void AppendExpandedPath(const ShortString& path, const DosPath& parts, bool endsInSeparator,
                        uint8_t* text, size_t& used);

// An expanded text as a ShortString. One longer than 255 characters would
// name some other, shorter path when cut: a wildcard at its end makes sure
// it names none. `text` may be `expanded`'s own.
void TakeExpandedPath(const uint8_t* text, size_t used, ShortString& expanded);
