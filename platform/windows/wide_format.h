// Formatting into a buffer of UTF-16 words, as ISO C's swprintf does it: the
// text always ends in a zero word within `room`, and a text that does not
// fit gives a negative number. The installer formats with the C library of
// Windows itself (its own formatter, with floating point, would be a fifth
// of the program), whose wide formatter leaves a text that does not fit
// without its end.
#pragma once

#include <stddef.h>
#include <wchar.h>

// The words made, less the zero word; negative when they did not fit (what
// fits of them is kept) or `room` is 0.
int FormatWide(wchar_t* out, size_t room, const wchar_t* format, ...);
