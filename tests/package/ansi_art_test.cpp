// ANSI art interpreted into cells as DOS art viewers show it.
#include "tools/splash/ansi_art.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/package/splash_test_util.h"
#include "tools/splash/splash.h"

namespace {

using splash_test::Attribute;
using splash_test::Bytes;
using splash_test::Glyph;

// Rows and columns count from 1, as in the cursor sequences. The attribute holds the foreground in
// its low four bits, the background in the next three and blink in the top one.
struct Expect {
    int row, column;
    uint8_t glyph, attribute;
};

// Lists only the cells that matter to the case; the rest of the screen is not compared.
struct Case {
    const char* what;
    std::string art;
    std::vector<Expect> cells;
};

// GoogleTest finds this overload when it prints a parameter, and so shows the description and not
// the raw bytes of the art.
void PrintTo(const Case& c, std::ostream* out) {
    *out << c.what;
}

class AnsiCells : public ::testing::TestWithParam<Case> {};

// Each check goes on after a failure, so one run reports all the wrong cells of a case.
TEST_P(AnsiCells, LandWhereAndHowArtToolsPutThem) {
    const Case& c = GetParam();
    splash::Screen screen = splash::ScreenFromAnsi(Bytes(c.art));
    for (const Expect& e : c.cells) {
        EXPECT_EQ(Glyph(screen, e.row, e.column), e.glyph)
            << c.what << ": glyph at row " << e.row << ", column " << e.column;
        EXPECT_EQ(Attribute(screen, e.row, e.column), e.attribute)
            << c.what << ": attribute at row " << e.row << ", column " << e.column;
    }
}

// A std::string, so that + joins it to the literals that follow it.
const std::string kEsc = "\x1b";

// ANSI numbers red 1 and blue 4 where the PC has red 4 and blue 1, so 33 on 46 (ANSI 3 on 6)
// becomes 6 on 3, attribute 36h. Bold adds 8 to the foreground: 1;32 gives 0Ah. In the edge case,
// x fills column 80 of row 1 and the cursor wraps at once, so the long move back ends in column 1
// of row 2, where w lands. That wrap is also why CR LF after 80 characters skips a row. For the
// tabs, b lands in column 9 and leaves the cursor in 10; two stops on, at 17 and 25, comes c.
INSTANTIATE_TEST_SUITE_P(
    Cases, AnsiCells,
    ::testing::Values(
        Case{"plain text, CR LF, and untouched cells blank in 07h",
             "ab\r\ncd",
             {{1, 1, 'a', 0x07}, {1, 2, 'b', 0x07}, {2, 1, 'c', 0x07}, {1, 3, ' ', 0x07}}},
        Case{"LF alone starts a new line at column 1", "ab\ncd", {{2, 1, 'c', 0x07}}},
        Case{"CP437 bytes stay as they are",
             "\xdb\xb0\xfe\x01",
             {{1, 1, 0xDB, 0x07}, {1, 2, 0xB0, 0x07}, {1, 3, 0xFE, 0x07}, {1, 4, 0x01, 0x07}}},
        Case{"SGR colours in ANSI order become PC attributes",
             kEsc + "[31mR" + kEsc + "[34mB" + kEsc + "[33;46mY" + kEsc + "[0mN",
             {{1, 1, 'R', 0x04}, {1, 2, 'B', 0x01}, {1, 3, 'Y', 0x36}, {1, 4, 'N', 0x07}}},
        Case{"bold is the bright foreground and stays until reset",
             kEsc + "[1;32mG" + kEsc + "[34mB" + kEsc + "[22mb" + kEsc + "[1mx" + kEsc + "[mn",
             {{1, 1, 'G', 0x0A},
              {1, 2, 'B', 0x09},
              {1, 3, 'b', 0x01},
              {1, 4, 'x', 0x09},
              {1, 5, 'n', 0x07}}},
        Case{"bright colours of later tools: 90-97 foreground, 100-107 background",
             kEsc + "[91mr" + kEsc + "[0;104mb",
             {{1, 1, 'r', 0x0C}, {1, 2, 'b', 0x97}}},
        Case{"reverse swaps the colours; default colours 39 and 49",
             kEsc + "[31;42;7mr" + kEsc + "[27;39;49mn",
             {{1, 1, 'r', 0x42}, {1, 2, 'n', 0x07}}},
        Case{"blink sets the top bit of the attribute",
             kEsc + "[5;31mk" + kEsc + "[25mz",
             {{1, 1, 'k', 0x84}, {1, 2, 'z', 0x04}}},
        Case{"cursor forward, back, up, down and to a place",
             "abc" + kEsc + "[2Cd" + kEsc + "[3De" + kEsc + "[5;10Hf" + kEsc + "[2Ag" + kEsc +
                 "[Bh" + kEsc + "[H" + "i",
             {{1, 6, 'd', 0x07},
              {1, 4, 'e', 0x07},
              {5, 10, 'f', 0x07},
              {3, 11, 'g', 0x07},
              {4, 12, 'h', 0x07},
              {1, 1, 'i', 0x07}}},
        Case{"moves stop at the screen's edges",
             kEsc + "[99;99Hz" + kEsc + "[H" + kEsc + "[9Ay" + kEsc + "[200Cx" + kEsc + "[999Dw",
             {{25, 80, 'z', 0x07}, {1, 1, 'y', 0x07}, {1, 80, 'x', 0x07}, {2, 1, 'w', 0x07}}},
        Case{"CUP with missing or zero parameters goes to the first row or column",
             kEsc + "[3;Ha" + kEsc + "[;5Hb" + kEsc + "[0;0Hc",
             {{3, 1, 'a', 0x07}, {1, 5, 'b', 0x07}, {1, 1, 'c', 0x07}}},
        Case{"save and restore the cursor",
             "ab" + kEsc + "[s" + kEsc + "[10;10Hx" + kEsc + "[uc",
             {{1, 3, 'c', 0x07}, {10, 10, 'x', 0x07}}},
        Case{"writing past column 80 goes on at once in the next row",
             std::string(80, 'a') + "b",
             {{1, 80, 'a', 0x07}, {2, 1, 'b', 0x07}}},
        Case{"an 80-column line then CR LF leaves a blank row, as on DOS",
             std::string(80, 'a') + "\r\nb",
             {{2, 1, ' ', 0x07}, {3, 1, 'b', 0x07}}},
        Case{"tab stops every eight columns", "a\tb\t\tc", {{1, 9, 'b', 0x07}, {1, 25, 'c', 0x07}}},
        Case{"erase display with the current background and home the cursor",
             "junk" + kEsc + "[44m" + kEsc + "[2Jx",
             {{1, 1, 'x', 0x17}, {1, 2, ' ', 0x17}, {25, 80, ' ', 0x17}}},
        Case{"erase to the end of the line",
             "abcdef" + kEsc + "[1;3H" + kEsc + "[41m" + kEsc + "[K",
             {{1, 2, 'b', 0x07}, {1, 3, ' ', 0x47}, {1, 80, ' ', 0x47}, {2, 1, ' ', 0x07}}},
        Case{"the end-of-file mark ends the art",
             "ab\x1a"
             "cd",
             {{1, 3, ' ', 0x07}}},
        Case{"sequences the PC has no use for draw nothing",
             "a" + kEsc + "[?7h" + kEsc + "[=13hb" + kEsc + "[38;5;200mc" + kEsc + "Xd",
             {{1, 1, 'a', 0x07},
              {1, 2, 'b', 0x07},
              {1, 3, 'c', 0x07},
              {1, 4, 'X', 0x07},
              {1, 5, 'd', 0x07}}},
        Case{"a sequence cut off by the end of the art is dropped",
             "a" + kEsc + "[3",
             {{1, 1, 'a', 0x07}, {1, 2, ' ', 0x07}}}));

// The file is laid out as art, end-of-file mark, comment block, SAUCE record. The reader has to
// work back from the end to find where the art stops.
TEST(AnsiArt, SauceRecordAndCommentsAreNotDrawn) {
    std::vector<uint8_t> art = Bytes("hello\x1a");
    std::vector<uint8_t> comments = Bytes("COMNT");
    // A comment block is its five-letter mark and 64 bytes for each line. Were it drawn, the Z
    // filling would show.
    comments.resize(5 + 64, 'Z');  // one comment line
    art.insert(art.end(), comments.begin(), comments.end());
    std::vector<uint8_t> sauce = splash_test::Sauce(80);
    // Byte 104 of a SAUCE record is its number of comment lines; it has to agree with the one line
    // added above.
    sauce[104] = 1;
    art.insert(art.end(), sauce.begin(), sauce.end());
    ansi_art::Sauce read = ansi_art::ReadSauce(art.data(), art.size());
    EXPECT_TRUE(read.present);
    EXPECT_EQ(read.width, 80);
    // The five letters only: the end-of-file mark is not counted as art.
    EXPECT_EQ(read.artBytes, 5u);

    splash::Screen screen = splash::ScreenFromAnsi(art);
    // Six cells are read for five letters, so anything drawn for the mark would show in the last
    // one.
    EXPECT_EQ(splash_test::Text(screen, 1, 1, 6), "hello ");
    for (int row = 2; row <= 25; ++row) EXPECT_EQ(Glyph(screen, row, 1), ' ') << row;
}

// With a width of 4, the ten letters fall into rows of 4, 4 and 2, without any line end in the
// art. The screen itself keeps its 80 columns, so column 5 is read too and must be blank.
TEST(AnsiArt, NarrowArtWrapsAtItsSauceWidth) {
    std::vector<uint8_t> art = Bytes("abcdefghij");
    std::vector<uint8_t> sauce = splash_test::Sauce(4);
    art.push_back(0x1A);
    art.insert(art.end(), sauce.begin(), sauce.end());
    splash::Screen screen = splash::ScreenFromAnsi(art);
    EXPECT_EQ(splash_test::Text(screen, 1, 1, 5), "abcd ");
    EXPECT_EQ(splash_test::Text(screen, 2, 1, 5), "efgh ");
    EXPECT_EQ(splash_test::Text(screen, 3, 1, 3), "ij ");
}

TEST(AnsiArt, RefusesArtThatDoesNotFitTheScreen) {
    struct Refusal {
        std::vector<uint8_t> art;
        std::string message;
    };
    std::vector<uint8_t> wide = Bytes("x\x1a");
    std::vector<uint8_t> sauce = splash_test::Sauce(160);
    wide.insert(wide.end(), sauce.begin(), sauce.end());
    std::string tall;
    for (int row = 1; row <= 25; ++row) tall += "row\r\n";
    const Refusal refusals[] = {
        {wide, "the art is 160 columns wide by its SAUCE record; the screen has 80"},
        {Bytes(tall + "x"), "line 26 (byte 125) draws below row 25; the screen has 25 rows"},
        {Bytes(std::string(25 * 80, '#') + "!"),
         "line 1 (byte 2000) draws below row 25; the screen has 25 rows"},
    };
    for (const Refusal& r : refusals) {
        // Caught by hand because the wording is compared too: the message has to tell the user
        // where the art goes wrong.
        try {
            splash::ScreenFromAnsi(r.art);
            ADD_FAILURE() << "accepted art that should be refused: " << r.message;
        } catch (const splash::Error& e) {
            EXPECT_EQ(std::string(e.what()), r.message);
        }
    }
    // 5 is blink and 44 a blue background. Under the ice colour flag the blink bit means a bright
    // background, so the c in column 3 asks for a colour above 7. Without the flag the same
    // sequence is accepted, as the blink case of the table shows.
    std::vector<uint8_t> ice = Bytes("ab\x1b[5;44mc\x1a");
    std::vector<uint8_t> iceSauce = splash_test::Sauce(80, ansi_art::kSauceIceColours);
    ice.insert(ice.end(), iceSauce.begin(), iceSauce.end());
    try {
        splash::ScreenFromAnsi(ice);
        ADD_FAILURE() << "accepted ice colours";
    } catch (const splash::Error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "row 1, column 3: the art uses ice colours (a bright background); the screen "
                  "has backgrounds 0-7 only");
    }
    // The flag alone, with no bright background drawn, is no reason to refuse.
    std::vector<uint8_t> plain = Bytes("ab\x1a");
    plain.insert(plain.end(), iceSauce.begin(), iceSauce.end());
    EXPECT_NO_THROW(splash::ScreenFromAnsi(plain));
    // Moving below the last row without drawing there is harmless.
    EXPECT_NO_THROW(splash::ScreenFromAnsi(Bytes(tall + "\r\n\r\n")));
}

// Decodes straight into a caller's buffer, with a canvas taller than the screen. The art draws on
// rows 1 and 3; the empty row between them counts towards rowsUsed, the empty lines after "three"
// do not.
TEST(AnsiArt, ViewerCanvasReportsTheRowsUsed) {
    uint8_t cells[80 * 40 * 2];
    ansi_art::Canvas canvas{cells, 80, 40};
    std::string art = "one\r\n\r\nthree\r\n\r\n";
    ansi_art::Result result =
        ansi_art::Decode(reinterpret_cast<const uint8_t*>(art.data()), art.size(), canvas);
    EXPECT_EQ(result.stop, ansi_art::Stop::kEnd);
    EXPECT_EQ(result.rowsUsed, 3);
    // Two bytes for each cell, the character first: 2 * 80 cells come before the third row.
    EXPECT_EQ(cells[(2 * 80) * 2], 't');
}

}  // namespace

namespace {

// Whatever the bytes, the interpreter stays inside its canvas and comes back.
TEST(AnsiArt, AnyBytesStayInsideTheCanvas) {
    // A fixed seed makes every run use the same bytes, so a failure can be repeated.
    uint32_t state = 12345;
    auto next = [&state] {
        state = state * 1103515245u + 12345u;
        // The result is taken from the middle of the state because the low bits of such a
        // generator repeat after very few steps.
        return static_cast<uint8_t>(state >> 16);
    };
    // Mostly the bytes that steer the interpreter, so that sequences form.
    const uint8_t steering[] = {0x1B, '[', ';', '0', '1', '5', '9', 'A',  'B',  'C',  'D',
                                'H',  'J', 'K', 'm', 's', 'u', '?', '\r', '\n', '\t', 0xDB};
    for (int round = 0; round < 3000; ++round) {
        // Between 0 and 1020 bytes, so empty art is among the possible lengths.
        std::vector<uint8_t> art(next() * 4u);
        for (uint8_t& b : art) {
            uint8_t pick = next();
            // About four bytes in five come from the steering table and the rest can be anything,
            // which breaks sequences off at odd places.
            b = pick < 200 ? steering[pick % sizeof steering] : next();
        }
        uint16_t rows = static_cast<uint16_t>(1 + next() % 30);
        uint16_t columns = static_cast<uint16_t>(1 + next() % 80);
        // Exactly as large as the canvas needs plus two guard bytes. The canvas is not told about
        // them, so a write just past the last cell changes the AAh pattern.
        std::vector<uint8_t> cells(static_cast<size_t>(rows) * columns * 2 + 2, 0xAA);
        ansi_art::Canvas canvas{cells.data(), columns, rows};
        ansi_art::Result result = ansi_art::Decode(art.data(), art.size(), canvas);
        ASSERT_LE(result.rowsUsed, rows);
        // The two guard bytes behind the canvas are untouched.
        ASSERT_EQ(cells[cells.size() - 2], 0xAA);
        ASSERT_EQ(cells[cells.size() - 1], 0xAA);
        // Stopping early is a valid outcome, but it must point at a byte inside the art and give a
        // row equal to the canvas height.
        if (result.stop == ansi_art::Stop::kOverflow) {
            ASSERT_LT(result.offset, art.size());
            ASSERT_EQ(result.row, rows);
        }
    }
}

}  // namespace
