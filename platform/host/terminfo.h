// What a terminal's compiled terminfo entry says of its colours and its
// cursor addressing, read from the file itself (no curses library): the
// legacy and the extended (32-bit numbers) formats, and the extended
// capabilities RGB and Tc that direct-colour terminals carry.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct TerminfoFacts {
    bool found;          // an entry for the name was read
    int32_t colours;     // colors#, -1 where absent
    bool cursorAddress;  // cup is set
    bool directColour;   // the extended RGB (any type) or Tc
};

// Parses a compiled entry held in memory. False when it is not one.
bool ParseTerminfo(const uint8_t* bytes, size_t length, TerminfoFacts& facts);

// Looks the terminal's name up where ncurses does: $TERMINFO, ~/.terminfo,
// each of $TERMINFO_DIRS, then /etc/terminfo, /lib/terminfo and
// /usr/share/terminfo, in letter and in hexadecimal directories. `found`
// is false when no readable entry is there.
void ReadTerminfo(const char* name, TerminfoFacts& facts);
