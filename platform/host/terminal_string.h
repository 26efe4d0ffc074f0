// Where a terminal's string ends: the one rule for the key decoder, which
// drops strings as they come, and for the start-up answers, which are read
// out of them. The two must agree, or what one takes as the end of an
// answer the other takes as keys.
//
// A string (OSC, DCS, SOS, PM, APC) ends with BEL or ST (ESC \); CAN and SUB
// cancel it. An Esc followed by anything else ends it, as a terminal's own
// parser takes it, and begins the next sequence. Any other control, which
// no answer holds, ends it too and goes with it: when a terminal never ends
// a string, a key such as Enter or Esc gets the keyboard back, and that key,
// pressed while the typing before it was lost, must not then accept or
// abandon what the user could not see typed.
#pragma once

#include <stdint.h>

enum class StringByte : uint8_t {
    kInside,  // part of the string
    kEnds,    // the string's last byte: BEL, or a control that ends it
    kEsc,     // may begin ST; what follows says (StringEndsWithSt)
};

// What a byte inside a string is, where the byte before it was no Esc.
constexpr StringByte StringByteKind(uint8_t byte) {
    if (byte == 0x1B) return StringByte::kEsc;
    if (byte < 0x20) return StringByte::kEnds;
    return StringByte::kInside;
}

// True when `byte`, after an Esc inside a string, makes ST, the string's
// proper end; otherwise the string ended before the Esc, which begins what
// comes next.
constexpr bool StringEndsWithSt(uint8_t byte) {
    return byte == '\\';
}
