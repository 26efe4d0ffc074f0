// Code page 437, the PC's character set, against Unicode. The installer's
// texts and screen are CP437; the host's terminal and file names are UTF-8.
// Two readings of a byte exist: as a glyph on the screen (the video
// hardware draws a picture for every code, 01h is a smiling face) and as a
// character of a text such as a file name (below 80h it is ASCII itself).
#pragma once

#include <stddef.h>
#include <stdint.h>

// What a conversion gives when the text cannot be converted: a character
// without a form in the other set, broken UTF-8, or too little room.
constexpr size_t kNotConvertible = static_cast<size_t>(-1);

// The picture each byte shows on the screen; 00h shows as a blank.
uint32_t Cp437Glyph(uint8_t c);
// The character each byte stands for in a text.
uint32_t Cp437Char(uint8_t c);

// The byte of a text character, or -1 when CP437 has none.
int Cp437FromChar(uint32_t codePoint);
// The byte whose picture a screen shows: as Cp437FromChar, but the pictures
// of the control range give 01h..1Fh and 7Fh. A blank gives 20h, never 00h.
int Cp437FromGlyph(uint32_t codePoint);

// UTF-8 form of a code point (at most 4 bytes, no terminator); returns its
// length. A code point that Unicode lacks gives U+FFFD.
size_t EncodeUtf8(uint32_t codePoint, char* out);

// Reads one code point of strict UTF-8 (no overlong forms, no surrogates).
// Returns the bytes it took, kUtf8Incomplete when `n` bytes are a valid
// start that needs more, kUtf8Invalid when they can never be valid.
constexpr size_t kUtf8Incomplete = 0;
constexpr size_t kUtf8Invalid = static_cast<size_t>(-1);
size_t DecodeUtf8(const uint8_t* in, size_t n, uint32_t* codePoint);

// A CP437 text to NUL-terminated UTF-8 in `out` (room for `cap` bytes, the
// terminator included); returns its length without the terminator, or
// kNotConvertible (out then holds an empty text) when it does not fit.
size_t Cp437ToUtf8(const uint8_t* in, size_t n, char* out, size_t cap);
// UTF-8 to CP437 text; returns the number of bytes written, or
// kNotConvertible when a character has no CP437 form, the UTF-8 is broken
// or the result needs more than `cap` bytes.
size_t Utf8ToCp437(const char* in, size_t n, uint8_t* out, size_t cap);
