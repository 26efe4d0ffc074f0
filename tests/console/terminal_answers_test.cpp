// The start-up answers read out of what the terminal sends back, and the
// bytes that give back what they reported: a table of real terminals'
// answers, cut and mixed with typing.
#include "platform/host/terminal_answers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/host/key_decoder.h"

namespace {

// What TakeTerminalAnswers leaves of `bytes`.
std::string Left(const std::string& bytes, TerminalAnswers& answers) {
    std::vector<uint8_t> buffer(bytes.begin(), bytes.end());
    size_t kept = TakeTerminalAnswers(buffer.data(), buffer.size(), answers);
    return std::string(buffer.begin(), buffer.begin() + static_cast<long>(kept));
}

std::vector<uint16_t> Keys(const std::string& bytes) {
    KeyDecoder decoder;
    ResetKeyDecoder(decoder);
    std::vector<uint16_t> result;
    uint16_t keys[kMaxKeysPerStep];
    for (char c : bytes) {
        uint8_t n = DecodeKeyByte(decoder, static_cast<uint8_t>(c), keys);
        result.insert(result.end(), keys, keys + n);
    }
    uint8_t n = DecodeKeyPause(decoder, keys);
    result.insert(result.end(), keys, keys + n);
    return result;
}

TEST(TerminalAnswers, AreTakenOutAndNotedWhereTheyEndProperly) {
    struct Case {
        const char* what;
        std::string bytes;
        std::string left;
        const char* colour0;  // entry 0 as noted, "" for none
        int style;            // -1: none noted
        uint8_t blink;
    } cases[] = {
        {"palette, BEL", "\x1b]4;0;rgb:0000/1111/2222\x07", "", "rgb:0000/1111/2222", -1, 0},
        {"palette, ST", "\x1b]4;0;rgb:f/0/a\x1b\\", "", "rgb:f/0/a", -1, 0},
        {"no plain colour", "\x1b]4;0;rgb:0/0/0;5;?\x07", "", "", -1, 0},
        {"entry past 15", "\x1b]4;16;rgb:0/0/0\x07", "", "", -1, 0},
        {"style, ST", "\x1bP1$r2 q\x1b\\", "", "", 2, 0},
        {"style, BEL", "\x1bP1$r6 q\x07", "", "", 6, 0},
        {"no such setting", "\x1bP0$r\x1b\\", "", "", -1, 0},
        {"blink set", "\x1b[?12;1$y", "", "", -1, 1},
        {"blink reset", "\x1b[?12;2$y", "", "", -1, 2},
        {"typing around",
         "a\x1b]4;0;rgb:1/2/3\x07"
         "b\x1bP1$r4 q\x1b\\c",
         "abc", "rgb:1/2/3", 4, 0},
        {"all three", "\x1bP1$r1 q\x1b\\\x1b[?12;2$y\x1b]4;0;rgb:a/b/c\x1b\\", "", "rgb:a/b/c", 1,
         2},
        // Cut short: the answer ends where a key decoder's string ends, with
        // a control or before an Esc that begins something else, and what it
        // said is not noted.
        {"cut by Enter", "\x1b]4;0;rgb:1/2/3\rx", "x", "", -1, 0},
        {"cut by an Esc", "\x1b]4;0;rgb:1/2/3\x1b[Ax", "\x1b[Ax", "", -1, 0},
        {"style cut by Tab", "\x1bP1$r2 q\tx", "x", "", -1, 0},
        // Not ended within the bytes: left whole for the key decoder.
        {"unended", "\x1b]4;0;rgb:1/2/3", "\x1b]4;0;rgb:1/2/3", "", -1, 0},
        {"an Esc at the end", "\x1b]4;0;rgb:1/2/3\x1b", "\x1b]4;0;rgb:1/2/3\x1b", "", -1, 0},
        {"other strings", "\x1b]10;rgb:0/0/0\x07", "\x1b]10;rgb:0/0/0\x07", "", -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TerminalAnswers answers;
        ClearTerminalAnswers(answers, true);
        EXPECT_EQ(Left(c.bytes, answers), c.left);
        EXPECT_STREQ(answers.colours[0], c.colour0);
        EXPECT_EQ(answers.paletteAnswered, c.colour0[0] != '\0');
        EXPECT_EQ(answers.styleReported, c.style >= 0);
        if (c.style >= 0) {
            EXPECT_EQ(answers.style, c.style);
        }
        EXPECT_EQ(answers.blink, c.blink);
    }
}

TEST(TerminalAnswers, PaletteAnswersAreNotedOnlyWhenAskedFor) {
    TerminalAnswers answers;
    ClearTerminalAnswers(answers, false);
    EXPECT_EQ(Left("\x1b]4;3;rgb:1/2/3\x07", answers), "");
    EXPECT_STREQ(answers.colours[3], "");
    EXPECT_FALSE(answers.paletteAnswered);
}

// The parser and the key decoder agree where a string ends: what the
// parser leaves gives the keys the decoder finds in the whole, answers and
// all, so no byte of an answer becomes a key and no key is lost in one, an
// answer cut short by a key among them.
TEST(TerminalAnswers, EndWhereTheKeyDecodersStringsEnd) {
    const std::string answers[] = {
        "\x1b]4;0;rgb:0000/0000/0000\x07",
        "\x1b]4;7;rgb:aaaa/aaaa/aaaa\x1b\\",
        "\x1bP1$r2 q\x1b\\",
        "\x1bP0$r\x07",
        "\x1b[?12;2$y",
        "\x1b]4;1;rgb:1/2/3",
        "\x1bP1$r2 q",
    };
    const std::string after[] = {"x", "\r", "\x1b", "\x1b[A", "\x1bOP", "\t", "\x1b\x1b", "\x7f"};
    for (const std::string& answer : answers) {
        for (const std::string& typed : after) {
            SCOPED_TRACE(::testing::PrintToString(answer + typed));
            TerminalAnswers noted;
            ClearTerminalAnswers(noted, true);
            const std::string bytes = answer + typed + "\x1b]4;2;rgb:4/5/6\x07";
            EXPECT_EQ(Keys(Left(bytes, noted)), Keys(bytes));
        }
    }
}

TEST(TerminalAnswers, GiveBackTheCursorAsReported) {
    struct Case {
        int style;  // -1: none reported
        uint8_t blink;
        const char* bytes;
    } cases[] = {
        {-1, 1, ""},
        {2, 0, "\x1b[2 q"},
        {1, 0, "\x1b[0 q"},  // the terminal's own default style, as it takes it back
        {0, 0, "\x1b[1 q"},  // a blinking block, set (kitty)
        {4, 1, "\x1b[4 q\x1b[?12h"},
        {6, 2, "\x1b[6 q\x1b[?12l"},
        {3, 3, "\x1b[3 q"},  // permanently set: nothing to give back
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        TerminalAnswers answers;
        ClearTerminalAnswers(answers, true);
        answers.styleReported = c.style >= 0;
        answers.style = static_cast<uint16_t>(c.style < 0 ? 0 : c.style);
        answers.blink = c.blink;
        char out[32];
        EXPECT_EQ(std::string(out, CursorBackBytes(answers, out, sizeof out)), c.bytes);
    }
}

TEST(TerminalAnswers, GiveBackThePaletteAsReported) {
    TerminalAnswers answers;
    ClearTerminalAnswers(answers, true);
    char out[1200];
    EXPECT_EQ(std::string(out, PaletteBackBytes(answers, false, out, sizeof out)), "\x1b]104\x07");
    EXPECT_EQ(std::string(out, PaletteBackBytes(answers, true, out, sizeof out)), "\x1b]R");
    EXPECT_EQ(Left("\x1b]4;2;rgb:1/2/3\x07\x1b]4;15;rgb:ffff/0/0\x1b\\", answers), "");
    std::string expected = "\x1b]4;2;rgb:1/2/3\x1b\\\x1b]4;15;rgb:ffff/0/0\x1b\\";
    for (int entry = 0; entry < 15; ++entry) {
        if (entry != 2) expected += "\x1b]104;" + std::to_string(entry) + "\x07";
    }
    EXPECT_EQ(std::string(out, PaletteBackBytes(answers, false, out, sizeof out)), expected);
    // What does not fit is left out whole, never cut.
    const size_t room = 20;
    EXPECT_EQ(std::string(out, PaletteBackBytes(answers, false, out, room)),
              "\x1b]4;2;rgb:1/2/3\x1b\\");
}

TEST(TerminalAnswers, FindTheCursorReportAmongTyping) {
    const std::string bytes = "ab\x1b[12;34Rc";
    size_t start = 0, length = 0;
    uint16_t row = 0, col = 0;
    ASSERT_TRUE(FindCursorReport(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                                 start, length, row, col));
    EXPECT_EQ(start, 2u);
    EXPECT_EQ(length, 8u);
    EXPECT_EQ(row, 12);
    EXPECT_EQ(col, 34);
    for (const std::string none : {"\x1b[12R", "\x1b[;3R", "\x1b[1;R", "\x1b[1;2"}) {
        EXPECT_FALSE(FindCursorReport(reinterpret_cast<const uint8_t*>(none.data()), none.size(),
                                      start, length, row, col));
    }
}

}  // namespace
