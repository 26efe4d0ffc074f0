// Files stored in word form: every byte of the real file kept as a 16-bit
// word, least significant byte first.
#pragma once

#include <stdint.h>

#include "platform/files.h"
#include "platform/short_string.h"

// The byte a stored word stands for: the word as a signed number, reduced by
// 255 while above 255, low 8 bits of the rest.
uint8_t ByteOfWord(uint16_t word);

// Decodes the stored file into the final name (replacing a plain file there)
// and erases the stored file; both names relative to the current directory.
// The decoded file gets the stamp, which the stored form stood for; when it
// is the release's program, it is the file the viewer is run from.
void DecodeWordForm(const ShortString& storedName, const ShortString& finalName,
                    const FileStamp& stamp, bool program);

// The temporary output of the decoding, in the current directory.
constexpr const char* kDecodeTempName = "TEMPUNP.TMP";
