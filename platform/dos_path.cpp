/*
 * Splits a DOS path into components and builds its expanded text from them. ParseDosPath copies no
 * names, it records where each starts in the path and how long it is, so AppendExpandedPath must
 * be given the same, unchanged path. TakeExpandedPath then fits the finished text into a
 * ShortString.
 */
#include "platform/dos_path.h"

namespace {

uint8_t UpperLetter(uint8_t c) {
    return c >= 'a' && c <= 'z' ? static_cast<uint8_t>(c - 32) : c;
}

}  // namespace

bool IsDosSeparator(uint8_t c) {
    return c == '\\' || c == '/';
}

void ParseDosPath(const ShortString& path, DosPath& parts, uint16_t from) {
    parts = {};
    uint16_t i = from;
    if (from == 0 && path.length >= 2 && path.text[1] == ':') {
        parts.drive = UpperLetter(path.text[0]);
        i = 2;
    }
    // "C:NAME" has a drive but stays relative, since no separator follows the colon.
    parts.absolute = from == 0 && i < path.length && IsDosSeparator(path.text[i]);
    parts.trailingSeparator = path.length > i && IsDosSeparator(path.text[path.length - 1]);
    while (i < path.length) {
        while (i < path.length && IsDosSeparator(path.text[i])) ++i;
        uint16_t begin = i;
        while (i < path.length && !IsDosSeparator(path.text[i])) ++i;
        uint16_t n = static_cast<uint16_t>(i - begin);
        if (n == 0) break;
        if (n == 1 && path.text[begin] == '.') continue;
        if (n == 2 && path.text[begin] == '.' && path.text[begin + 1] == '.') {
            // Above a root there is nothing: the root stays.
            if (parts.count > 0) {
                // "A\B\..\C" drops B here and leaves A and C.
                --parts.count;
            } else if (!parts.absolute) {
                ++parts.parents;
            }
            continue;
        }
        parts.start[parts.count] = static_cast<uint8_t>(begin);
        parts.length[parts.count] = static_cast<uint8_t>(n);
        ++parts.count;
    }
}

void AppendExpandedPath(const ShortString& path, const DosPath& parts, bool endsInSeparator,
                        uint8_t* text, size_t& used) {
    // Each parent cuts one component: "C:\DIR\SUB" becomes "C:\DIR", then "C:". The first two
    // characters, the drive, are never cut.
    for (uint8_t p = 0; p < parts.parents; ++p) {
        while (used > 2 && text[used - 1] != '\\') --used;
        if (used > 2) --used;
    }
    for (uint8_t k = 0; k < parts.count; ++k) {
        text[used++] = '\\';
        for (uint8_t i = 0; i < parts.length[k]; ++i) {
            text[used++] = path.text[parts.start[k] + i];
        }
    }
    // Only "C:" left means the root, which needs its separator.
    if (used == 2 || (endsInSeparator && text[used - 1] != '\\')) text[used++] = '\\';
}

void TakeExpandedPath(const uint8_t* text, size_t used, ShortString& expanded) {
    for (size_t i = 0; i < used && i < 255; ++i) expanded.text[i] = text[i];
    if (used > 255) {
        // Of 300 characters the first 254 stay and the 255th becomes the wildcard.
        expanded.length = 255;
        expanded.text[254] = '?';
    } else {
        expanded.length = static_cast<uint8_t>(used);
    }
}
