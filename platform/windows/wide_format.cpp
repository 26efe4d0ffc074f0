#include "platform/windows/wide_format.h"

#include <stdarg.h>
#include <stdio.h>

int FormatWide(wchar_t* out, size_t room, const wchar_t* format, ...) {
    if (room == 0) return -1;
    va_list arguments;
    va_start(arguments, format);
    // Negative when the text is longer than `room`; exactly `room` when only
    // its zero word does not fit.
    const int made = _vsnwprintf(out, room, format, arguments);
    va_end(arguments);
    if (made < 0 || static_cast<size_t>(made) >= room) {
        out[room - 1] = L'\0';
        return -1;
    }
    return made;
}
