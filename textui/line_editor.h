// The one-line editor: edits a text in place in a fixed field on the screen,
// in insert or overwrite mode, until a key listed as a terminator is pressed.
#pragma once

#include <stdint.h>

#include "platform/short_string.h"

// A set of key codes 0..255, one bit each.
struct KeySet {
    uint8_t bits[32];
};

void AddKey(KeySet& set, uint8_t code);
bool HasKey(const KeySet& set, uint8_t code);

constexpr uint8_t kEchoPlain = 1;  // any other echo mode masks every character

// Edits `text` in the field of `width` cells at column, row and returns the
// code of the terminating key; `text` then holds the edited text, whatever
// the key. Cells behind the text show `fillChar` in `fillColour`; the text is
// in `textColour`; every cell on `background`. Character codes 32..255 and
// Backspace (8) never terminate; an extended key terminates when its second
// code is in the set, before it can act. Each call starts in insert mode with
// the position behind the text.
uint8_t EditLine(uint8_t column, uint8_t row, uint8_t width, uint8_t fillColour, uint8_t textColour,
                 uint8_t background, uint8_t fillChar, const KeySet& terminators, uint8_t echoMode,
                 ShortString& text);
