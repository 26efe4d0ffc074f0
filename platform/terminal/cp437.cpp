/*
 * Converts between CP437 bytes, Unicode code points and UTF-8 by table lookup one way and linear
 * search the other. The two readings of a byte differ only below 80h, so they share the upper
 * table and FromUpperHalf. The text conversions at the end work a character at a time through
 * EncodeUtf8 or DecodeUtf8 and give up at the first one that fails, so no partial result counts as
 * success.
 */
#include "platform/terminal/cp437.h"

namespace {

// The pictures of 00h..1Fh; 00h is drawn as a blank.
constexpr uint16_t kControlGlyphs[32] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  //
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  //
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  //
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
};
constexpr uint16_t kDeleteGlyph = 0x2302;  // 7Fh, a small house

// 80h..FFh, the same as glyph and as text.
constexpr uint16_t kUpperHalf[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  //
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  //
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  //
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  //
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  //
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  //
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  //
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  //
};

int FromUpperHalf(uint32_t codePoint) {
    if (codePoint < 0x80) return -1;
    for (int i = 0; i < 128; ++i) {
        // The position gives the byte: U+00E9 stands at index 2, so it is 82h.
        if (kUpperHalf[i] == codePoint) return 0x80 + i;
    }
    return -1;
}

}  // namespace

uint32_t Cp437Glyph(uint8_t c) {
    if (c < 0x20) return kControlGlyphs[c];
    if (c == 0x7F) return kDeleteGlyph;
    if (c < 0x80) return c;
    return kUpperHalf[c - 0x80];
}

uint32_t Cp437Char(uint8_t c) {
    // Control codes stay themselves here: 01h gives U+0001, where Cp437Glyph gives U+263A.
    return c < 0x80 ? c : kUpperHalf[c - 0x80];
}

int Cp437FromChar(uint32_t codePoint) {
    if (codePoint < 0x80) return static_cast<int>(codePoint);
    return FromUpperHalf(codePoint);
}

int Cp437FromGlyph(uint32_t codePoint) {
    if (codePoint == 0x20) return 0x20;
    if (codePoint < 0x20 || codePoint == 0x7F) return -1;  // controls draw nothing
    if (codePoint < 0x80) return static_cast<int>(codePoint);
    if (codePoint == kDeleteGlyph) return 0x7F;
    // Starts at 1 because entry 0 is the blank, already answered as 20h. This search is what finds
    // U+00B6 (14h) and U+00A7 (15h), which the upper half lacks and Cp437FromChar therefore
    // refuses.
    for (int i = 1; i < 32; ++i) {
        if (kControlGlyphs[i] == codePoint) return i;
    }
    return FromUpperHalf(codePoint);
}

size_t EncodeUtf8(uint32_t codePoint, char* out) {
    // Replaced before the length is chosen, so such a code point always takes the three bytes of
    // U+FFFD.
    if ((codePoint >= 0xD800 && codePoint <= 0xDFFF) || codePoint > 0x10FFFF) codePoint = 0xFFFD;
    if (codePoint < 0x80) {
        out[0] = static_cast<char>(codePoint);
        return 1;
    }
    // Two bytes carry 5 and 6 bits: U+00E9 gives C3 A9.
    if (codePoint < 0x800) {
        out[0] = static_cast<char>(0xC0 | (codePoint >> 6));
        out[1] = static_cast<char>(0x80 | (codePoint & 0x3F));
        return 2;
    }
    // Three bytes carry 4, 6 and 6 bits: U+2588 gives E2 96 88.
    if (codePoint < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (codePoint >> 12));
        out[1] = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (codePoint & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (codePoint >> 18));
    out[1] = static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (codePoint & 0x3F));
    return 4;
}

size_t DecodeUtf8(const uint8_t* in, size_t n, uint32_t* codePoint) {
    if (n == 0) return kUtf8Incomplete;
    uint8_t lead = in[0];
    size_t length;
    uint32_t value;
    // The bounds of the second byte rule out overlong forms, surrogates and
    // code points past U+10FFFF before the rest arrives.
    uint8_t low = 0x80, high = 0xBF;
    if (lead < 0x80) {
        *codePoint = lead;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        // C0 and C1 are not accepted as leads, as they could only begin overlong forms of ASCII.
        length = 2;
        value = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0Fu;
        // E0 9F BF would spell U+07FF, which fits in two bytes.
        if (lead == 0xE0) low = 0xA0;
        // ED A0 80 would spell U+D800, the first surrogate.
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07u;
        // F0 8F BF BF would spell U+FFFF, which fits in three bytes.
        if (lead == 0xF0) low = 0x90;
        // F4 90 80 80 would spell U+110000, one past the last code point.
        if (lead == 0xF4) high = 0x8F;
    } else {
        return kUtf8Invalid;
    }
    for (size_t i = 1; i < length; ++i) {
        // Tested inside the loop so that the bytes already there are judged first: E2 28 is
        // invalid at once, while E2 96 is incomplete.
        if (i >= n) return kUtf8Incomplete;
        uint8_t b = in[i];
        if (i == 1 ? (b < low || b > high) : (b < 0x80 || b > 0xBF)) return kUtf8Invalid;
        value = (value << 6) | (b & 0x3Fu);
    }
    *codePoint = value;
    return length;
}

size_t Cp437ToUtf8(const uint8_t* in, size_t n, char* out, size_t cap) {
    // There is no room even for the terminator, so `out` is not touched in this case.
    if (cap == 0) return kNotConvertible;
    size_t used = 0;
    for (size_t i = 0; i < n; ++i) {
        char bytes[4];
        size_t length = EncodeUtf8(Cp437Char(in[i]), bytes);
        // The whole character and the terminator must fit before any of it is written, so no
        // character is cut in half. The byte 82h, two bytes in UTF-8, needs a cap of 3.
        if (used + length + 1 > cap) {
            out[0] = '\0';
            return kNotConvertible;
        }
        for (size_t k = 0; k < length; ++k) out[used++] = bytes[k];
    }
    out[used] = '\0';
    return used;
}

size_t Utf8ToCp437(const char* in, size_t n, uint8_t* out, size_t cap) {
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(in);
    size_t used = 0;
    size_t i = 0;
    while (i < n) {
        uint32_t codePoint;
        size_t length = DecodeUtf8(bytes + i, n - i, &codePoint);
        // A character cut off by the end of the input counts as broken, since no more bytes will
        // follow.
        if (length == kUtf8Incomplete || length == kUtf8Invalid) return kNotConvertible;
        int c = Cp437FromChar(codePoint);
        // Bytes converted so far stay in `out` on failure, and no terminator is added on success:
        // the returned count is the only measure of the result.
        if (c < 0 || used == cap) return kNotConvertible;
        out[used++] = static_cast<uint8_t>(c);
        i += length;
    }
    return used;
}
