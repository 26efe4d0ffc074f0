/*
 * Converts between UTF-8 and the CP437 bytes of an installer, in a strict and a lenient way. The
 * FromUtf8 functions give nothing at the first character they cannot convert, while TitleGlyphsOf
 * builds on GlyphsFromUtf8 one character at a time and puts '?' for each failure. ShownName, and
 * Quoted through it, escapes control codes before a name reaches a message.
 */
#include "tools/qempack/cp437_text.h"

#include <fmt/format.h>

#include <cstdint>
#include <vector>

#include "platform/terminal/cp437.h"
#include "tools/qempack/shown_text.h"

namespace qempack {

std::optional<std::string> NameFromUtf8(std::string_view utf8) {
    // A CP437 character is one byte and its UTF-8 at least one, so the result fits; the extra byte
    // keeps the buffer from being empty for an empty name.
    std::vector<uint8_t> out(utf8.size() + 1);
    const size_t length = Utf8ToCp437(utf8.data(), utf8.size(), out.data(), out.size());
    if (length == kNotConvertible) return std::nullopt;
    return std::string(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(length));
}

std::optional<std::string> GlyphsFromUtf8(std::string_view utf8) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(utf8.data());
    std::string out;
    for (size_t at = 0; at < utf8.size();) {
        uint32_t codePoint = 0;
        const size_t length = DecodeUtf8(bytes + at, utf8.size() - at, &codePoint);
        if (length == kUtf8Incomplete || length == kUtf8Invalid) return std::nullopt;
        const int code = Cp437FromGlyph(codePoint);
        if (code < 0) return std::nullopt;
        out += static_cast<char>(code);
        at += length;
    }
    return out;
}

std::string NameToUtf8(std::string_view cp437) {
    // UTF-8 needs at most four bytes for a character.
    std::string out(4 * cp437.size() + 1, '\0');
    const size_t length = Cp437ToUtf8(reinterpret_cast<const uint8_t*>(cp437.data()), cp437.size(),
                                      out.data(), out.size());
    out.resize(length == kNotConvertible ? 0 : length);
    return out;
}

std::string GlyphsToUtf8(std::string_view cp437) {
    std::string out;
    char encoded[4];
    for (char c : cp437) {
        out.append(encoded, EncodeUtf8(Cp437Glyph(static_cast<uint8_t>(c)), encoded));
    }
    return out;
}

std::string ShownName(std::string_view cp437) {
    std::string shown;
    for (char c : cp437) {
        const auto code = static_cast<uint8_t>(c);
        // Byte 0x1B, for one, comes out as the four characters \x1B instead of starting a terminal
        // sequence.
        if (code < 0x20 || code == 0x7F) {
            shown += fmt::format("\\x{:02X}", code);
        } else {
            shown += NameToUtf8(std::string_view(&c, 1));
        }
    }
    return shown;
}

std::string ShownPath(std::string_view utf8) {
    return ShownText(utf8);
}

std::string Quoted(std::string_view cp437) {
    return '"' + ShownName(cp437) + '"';
}

std::string TitleGlyphsOf(std::string_view folder, size_t capacity) {
    std::string title;
    for (size_t at = 0; at < folder.size() && title.size() < capacity;) {
        // Takes in the continuation bytes (10xxxxxx), so that a character is converted or replaced
        // as a whole: "€", E2 82 AC, gives one '?', not three. As each glyph is one byte,
        // title.size() counts glyphs against the capacity.
        size_t length = 1;
        while (at + length < folder.size() && (folder[at + length] & 0xC0) == 0x80) ++length;
        title += GlyphsFromUtf8(folder.substr(at, length)).value_or("?");
        at += length;
    }
    return title.empty() ? "release" : title;
}

}  // namespace qempack
