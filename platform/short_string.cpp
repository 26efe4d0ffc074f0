/*
 * Copies, grows, cuts and searches counted texts held in fixed records. The length byte alone says
 * where a text ends: cutting lowers it and leaves the old bytes behind it, and nothing writes a
 * terminator. Both AppendText forms go through AppendChar, whose check of the length keeps an
 * append inside the array; what does not fit is dropped without notice.
 */
#include "platform/short_string.h"

void AssignText(ShortString& target, const char* source, uint8_t limit) {
    uint8_t n = 0;
    while (n < limit && source[n] != '\0') {
        target.text[n] = static_cast<uint8_t>(source[n]);
        ++n;
    }
    target.length = n;
}

void AssignText(ShortString& target, const ShortString& source, uint8_t limit) {
    uint8_t n = source.length < limit ? source.length : limit;
    // Source and target may be the same record.
    for (uint8_t i = 0; i < n; ++i) target.text[i] = source.text[i];
    target.length = n;
}

void AppendChar(ShortString& target, uint8_t c) {
    if (target.length < 255) target.text[target.length++] = c;
}

void AppendText(ShortString& target, const char* source) {
    for (; *source != '\0'; ++source) AppendChar(target, static_cast<uint8_t>(*source));
}

void AppendText(ShortString& target, const ShortString& source) {
    uint8_t n = source.length;  // stable even when appending a text to itself
    for (uint8_t i = 0; i < n; ++i) AppendChar(target, source.text[i]);
}

void DropFirst(ShortString& target, uint8_t count) {
    // Handled apart so that the subtraction at the end cannot wrap: dropping 5 from a text of 3
    // empties it.
    if (count >= target.length) {
        target.length = 0;
        return;
    }
    for (uint8_t i = count; i < target.length; ++i) target.text[i - count] = target.text[i];
    target.length = static_cast<uint8_t>(target.length - count);
}

void DropLast(ShortString& target) {
    if (target.length > 0) --target.length;
}

bool TextEquals(const ShortString& a, const char* b) {
    uint8_t i = 0;
    for (; i < a.length; ++i) {
        // The end of b is tested first, so b is not read past its terminator.
        if (b[i] == '\0' || a.text[i] != static_cast<uint8_t>(b[i])) return false;
    }
    return b[i] == '\0';
}

bool TextContains(const ShortString& haystack, const ShortString& needle) {
    if (needle.length == 0) return true;
    if (needle.length > haystack.length) return false;
    // A needle of 3 in a text of 5 is tried at 0, 1 and 2.
    for (uint16_t start = 0; start + needle.length <= haystack.length; ++start) {
        uint8_t k = 0;
        while (k < needle.length && haystack.text[start + k] == needle.text[k]) ++k;
        if (k == needle.length) return true;
    }
    return false;
}

uint8_t LastChar(const ShortString& text) {
    return text.length == 0 ? 0 : text.text[text.length - 1];
}
