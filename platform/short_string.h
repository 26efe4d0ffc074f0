// Length-prefixed texts of at most 255 CP437 characters, the one string type
// of the installer. Plain fixed-size records: no heap, copyable by value, and
// usable in the freestanding dos build, which has no C library.
#pragma once

#include <stdint.h>

struct ShortString {
    uint8_t length;
    uint8_t text[255];
};

// A text of at most `limit` characters is cut on assignment, as a field
// declared shorter than 255 is.
void AssignText(ShortString& target, const char* source, uint8_t limit = 255);
void AssignText(ShortString& target, const ShortString& source, uint8_t limit = 255);
void AppendText(ShortString& target, const char* source);
void AppendText(ShortString& target, const ShortString& source);
void AppendChar(ShortString& target, uint8_t c);
// Removes `count` characters from the front (all of them when count >= length).
void DropFirst(ShortString& target, uint8_t count);
void DropLast(ShortString& target);
bool TextEquals(const ShortString& a, const char* b);
// True when `needle` occurs somewhere in `haystack`; an empty needle always does.
bool TextContains(const ShortString& haystack, const ShortString& needle);
uint8_t LastChar(const ShortString& text);  // 0 for an empty text
