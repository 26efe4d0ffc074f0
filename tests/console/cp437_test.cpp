// The CP437 table both ways, and whole-text conversion for file names.
#include "platform/terminal/cp437.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

// From 20h up, picture and character agree in these rows, except for 7Fh, which draws U+2302 but
// stays a control character as text. Below 20h they part: 0Ah is drawn as U+25D9 and is still a
// line feed in text.
TEST(Cp437, KnownPicturesAndCharacters) {
    struct Case {
        uint8_t byte;
        uint32_t glyph, character;
    } cases[] = {
        {0x00, 0x0020, 0x0000}, {0x01, 0x263A, 0x0001}, {0x0A, 0x25D9, 0x000A},
        {0x1F, 0x25BC, 0x001F}, {0x20, 0x0020, 0x0020}, {0x41, 0x0041, 0x0041},
        {0x7F, 0x2302, 0x007F}, {0x80, 0x00C7, 0x00C7}, {0x9E, 0x20A7, 0x20A7},
        {0xB0, 0x2591, 0x2591}, {0xB2, 0x2593, 0x2593}, {0xDB, 0x2588, 0x2588},
        {0xDC, 0x2584, 0x2584}, {0xDF, 0x2580, 0x2580}, {0xE1, 0x00DF, 0x00DF},
        {0xE6, 0x00B5, 0x00B5}, {0xFE, 0x25A0, 0x25A0}, {0xFF, 0x00A0, 0x00A0},
    };
    for (const Case& c : cases) {
        // The cast makes a failure print the byte as a number; a uint8_t would be streamed as a
        // raw character.
        EXPECT_EQ(Cp437Glyph(c.byte), c.glyph) << int(c.byte);
        EXPECT_EQ(Cp437Char(c.byte), c.character) << int(c.byte);
    }
}

TEST(Cp437, EveryByteComesBackFromItsPictureAndItsCharacter) {
    std::set<uint32_t> glyphs;
    // An int counts here because a uint8_t would wrap from 255 to 0 and the loop would not end.
    for (int b = 0; b < 256; ++b) {
        uint8_t byte = static_cast<uint8_t>(b);
        glyphs.insert(Cp437Glyph(byte));
        EXPECT_EQ(Cp437FromChar(Cp437Char(byte)), b);
        // 00h and 20h share the picture U+0020, and the way back settles on 20h, so byte 0 is the
        // one that does not return to itself.
        EXPECT_EQ(Cp437FromGlyph(Cp437Glyph(byte)), b == 0 ? 0x20 : b);
    }
    EXPECT_EQ(glyphs.size(), 255u);         // all distinct but 00h, drawn as a blank
    EXPECT_EQ(Cp437FromChar(0x20AC), -1);   // the euro sign
    EXPECT_EQ(Cp437FromGlyph(0x000A), -1);  // a control draws nothing
    EXPECT_EQ(Cp437FromChar(0x263A), -1);   // a picture is no text character
}

TEST(Cp437, Utf8EncodingAndStrictDecoding) {
    struct Case {
        uint32_t codePoint;
        std::string bytes;
    } cases[] = {
        {0x41, "A"},
        {0xE9, "\xc3\xa9"},
        {0x2591, "\xe2\x96\x91"},
        {0x1F600, "\xf0\x9f\x98\x80"},
    };
    for (const Case& c : cases) {
        char out[4];
        size_t n = EncodeUtf8(c.codePoint, out);
        EXPECT_EQ(std::string(out, n), c.bytes);
        uint32_t back = 0;
        EXPECT_EQ(
            DecodeUtf8(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(), &back),
            c.bytes.size());
        EXPECT_EQ(back, c.codePoint);
    }
    char out[4];
    // A surrogate has no UTF-8 form; the encoder writes U+FFFD in its place instead of failing.
    EXPECT_EQ(std::string(out, EncodeUtf8(0xD800, out)), "\xef\xbf\xbd");
    // In order: an overlong NUL, the surrogate U+D800, U+110000 just past the last code point, a
    // continuation byte without a lead, and a byte that cannot lead.
    const std::string invalid[] = {"\xc0\x80", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\x80", "\xf8"};
    for (const std::string& bytes : invalid) {
        uint32_t cp;
        EXPECT_EQ(DecodeUtf8(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &cp),
                  kUtf8Invalid);
    }
    uint32_t cp;
    // E2h announces three bytes and the two here are right so far, so the answer is "incomplete",
    // which a caller reading a stream can tell from "invalid".
    EXPECT_EQ(DecodeUtf8(reinterpret_cast<const uint8_t*>("\xe2\x96"), 2, &cp), kUtf8Incomplete);
}

TEST(Cp437, TextsConvertBothWaysWithinTheirRoom) {
    const uint8_t name[] = {'R', 0x82, 'S', 'U', 'M', 0x90, '.', 'T', 'X', 'T'};
    char utf8[32];
    // Ten bytes go in; 82h and 90h take two bytes each in UTF-8, so 8 + 2 * 2 = 12, the terminator
    // not counted.
    ASSERT_EQ(Cp437ToUtf8(name, sizeof name, utf8, sizeof utf8), 12u);
    EXPECT_STREQ(utf8, "R\xc3\xa9SUM\xc3\x89.TXT");
    uint8_t back[16];
    ASSERT_EQ(Utf8ToCp437(utf8, 12, back, sizeof back), sizeof name);
    EXPECT_EQ(std::string(back, back + sizeof name), std::string(name, name + sizeof name));

    // Room for the text but not its terminator.
    EXPECT_EQ(Cp437ToUtf8(name, sizeof name, utf8, 12), kNotConvertible);
    // A text that does not fit leaves an empty string, not a shortened name that could pass for
    // another file's.
    EXPECT_STREQ(utf8, "");
    EXPECT_EQ(Cp437ToUtf8(name, 0, utf8, 1), 0u);
    EXPECT_EQ(Utf8ToCp437(utf8, 12, back, 9), kNotConvertible);
    // One character without a CP437 code, here the euro, fails the whole text.
    EXPECT_EQ(Utf8ToCp437("price \xe2\x82\xac", 9, back, sizeof back), kNotConvertible);
    EXPECT_EQ(Utf8ToCp437("cut \xc3", 5, back, sizeof back), kNotConvertible);
}

}  // namespace
