// The background screen's layout: which cells the art may draw, what the
// stamp puts into the others, and the refusal of art that breaks it.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/package/splash_test_util.h"
#include "tools/splash/splash.h"

namespace {

using splash::CellRole;
using splash_test::Attribute;
using splash_test::Blank;
using splash_test::Glyph;
using splash_test::Put;

TEST(SplashLayout, PictureColumnsPerRow) {
    // The last column of each row the picture may use; 0 for none.
    const int lastPictureColumn[26] = {0,  79, 79, 79, 79, 79, 79, 35, 35, 35, 35, 35, 35,
                                       36, 43, 43, 43, 43, 43, 29, 79, 79, 79, 34, 0,  0};
    for (int row = 1; row <= 25; ++row) {
        for (int column = 1; column <= 80; ++column) {
            bool picture = splash::RoleOf(row, column) == CellRole::kPicture;
            // The picture always starts at column 1, so one number per row describes it. A 0 makes
            // the comparison false for the whole row, as in rows 24 and 25; column 80 is never
            // part of the picture.
            EXPECT_EQ(picture, column <= lastPictureColumn[row])
                << "row " << row << ", column " << column;
        }
    }
}

TEST(SplashLayout, StampWritesLabelsLampsMarkersAndBlanks) {
    splash::Screen stamped = splash::StampLayout(Blank());
    struct Label {
        int row, column;
        const char* text;
    };
    // Row, column and text of the six labels, with positions counted from 1. Their lamps follow
    // from these: "unpacking files" at column 62 has its lamp at column 60.
    const Label labels[] = {{10, 42, "user input"},    {10, 62, "validation"},
                            {11, 42, "path creation"}, {11, 62, "unpacking files"},
                            {12, 42, "erasing temp"},  {12, 62, "done!"}};
    for (const Label& label : labels) {
        // "done!" has 5 characters, so it covers columns 62 to 66 and the blank after it is column
        // 67.
        int length = static_cast<int>(std::string(label.text).size());
        EXPECT_EQ(splash_test::Text(stamped, label.row, label.column, length), label.text);
        for (int c = label.column; c < label.column + length; ++c)
            EXPECT_EQ(Attribute(stamped, label.row, c), 0x05) << label.text;
        // The lamp two columns to the left, a blank between, a blank after.
        EXPECT_EQ(Glyph(stamped, label.row, label.column - 2), 0xFE);
        EXPECT_EQ(Attribute(stamped, label.row, label.column - 2), 0x04);
        EXPECT_EQ(Glyph(stamped, label.row, label.column - 1), ' ');
        EXPECT_EQ(Glyph(stamped, label.row, label.column + length), ' ');
    }
    // The five markers of the release panel, each with a blank to its left.
    for (int row = 14; row <= 18; ++row) {
        EXPECT_EQ(Glyph(stamped, row, 45), '>');
        EXPECT_EQ(Attribute(stamped, row, 45), 0x04);
        EXPECT_EQ(Glyph(stamped, row, 44), ' ');
    }
    // Every other cell outside the picture is a space in 0Fh, the areas the
    // installer writes into among them.
    int blanks = 0;
    for (int row = 1; row <= 25; ++row) {
        for (int column = 1; column <= 80; ++column) {
            // Labels, lamps and markers have roles of their own and were checked above; picture
            // cells are looked at below.
            if (splash::RoleOf(row, column) != CellRole::kBlank) continue;
            EXPECT_EQ(Glyph(stamped, row, column), ' ') << row << "," << column;
            EXPECT_EQ(Attribute(stamped, row, column), 0x0F) << row << "," << column;
            ++blanks;
        }
    }
    // Without this the loop would pass even if RoleOf never answered kBlank.
    EXPECT_GT(blanks, 0);
    // Picture cells are left as the art has them.
    EXPECT_EQ(Attribute(stamped, 1, 1), 0x07);
    // The last picture column of row 23, right beside cells that the stamp does overwrite.
    EXPECT_EQ(Attribute(stamped, 23, 34), 0x07);
}

TEST(SplashLayout, StampAcceptsItsOwnWork) {
    splash::Screen once = splash::StampLayout(Blank());
    // Stamping twice must change nothing. The check therefore has to accept labels, lamps and
    // markers that are already in place with exactly the stamp's character and attribute, though
    // it refuses near misses such as a capital 'U' in "user input".
    EXPECT_EQ(splash::StampLayout(once), once);
    EXPECT_TRUE(splash::CheckSplash(once).empty());
}

TEST(SplashLayout, BlankCellsMayHoldAnyBlankGlyphOnBlack) {
    splash::Screen art = Blank();
    // What counts is what the eye sees: codes 00h, 20h and FFh all show as blank, and with
    // background 0 the foreground colour does not matter. A space on a coloured background is
    // refused; see attribute 40h among the refusals.
    Put(art, 8, 40, 0x00, 0x0C);  // code 0 shows blank, the foreground does not show
    Put(art, 24, 1, 0xFF, 0x01);
    Put(art, 16, 60, ' ', 0x0F);
    EXPECT_TRUE(splash::CheckSplash(art).empty());
    splash::Screen stamped = splash::StampLayout(art);
    // Accepted blanks are not kept as drawn: the stamp turns them into a plain space in 0Fh.
    EXPECT_EQ(Glyph(stamped, 8, 40), ' ');
    EXPECT_EQ(Attribute(stamped, 8, 40), 0x0F);
}

// One cell put on an otherwise blank screen, and the exact message it must cause. Row and column
// count from 1.
struct Refusal {
    int row, column;
    uint8_t glyph, attribute;
    const char* message;
};

// GoogleTest finds this through the type of its argument, so it must stay in the same namespace as
// Refusal. It makes a failed case print its cell instead of raw bytes.
void PrintTo(const Refusal& r, std::ostream* out) {
    *out << "row " << r.row << ", column " << r.column;
}

class SplashRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(SplashRefusal, NamesTheCellAndTheRule) {
    const Refusal& r = GetParam();
    splash::Screen art = Blank();
    Put(art, r.row, r.column, r.glyph, r.attribute);
    std::vector<std::string> problems = splash::CheckSplash(art);
    // Fatal, because the next line reads the first entry. It also shows that one bad cell breaks
    // one rule only and is reported once.
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0], r.message);
    try {
        splash::StampLayout(art);
        // Reached only if nothing was thrown. ADD_FAILURE records the failure without throwing, so
        // the handler below does not swallow it.
        ADD_FAILURE() << "stamped art that breaks the layout";
    } catch (const splash::Error& e) {
        // With a single problem the exception carries the same text that CheckSplash returns, with
        // no count added.
        EXPECT_EQ(std::string(e.what()), r.message);
    }
}

// Many cells lie just past an edge of the picture, such as column 30 in row 19. The label, lamp
// and marker cases differ from the stamp in one detail: 0Dh and 0Ch are the bright forms of 05h
// and 04h. The last two cells are inside the picture, so only the top bit of the attribute, 80h,
// is wrong there.
INSTANTIATE_TEST_SUITE_P(
    Cells, SplashRefusal,
    ::testing::Values(
        Refusal{8, 40, 0xDB, 0x1E,
                "row 8, column 40: must be blank (destination field and progress bar); the art "
                "has character DBh in attribute 1Eh"},
        Refusal{7, 38, 'x', 0x07,
                "row 7, column 38: must be blank (destination prompt and progress label); the "
                "art has character 78h in attribute 07h"},
        Refusal{16, 50, 0xB0, 0x04,
                "row 16, column 50: must be blank (release panel and log window); the art has "
                "character B0h in attribute 04h"},
        Refusal{1, 80, 0xDF, 0x04,
                "row 1, column 80: must be blank (outside the picture); the art has character "
                "DFh in attribute 04h"},
        Refusal{25, 1, '.', 0x08,
                "row 25, column 1: must be blank (outside the picture); the art has character "
                "2Eh in attribute 08h"},
        Refusal{13, 37, ' ', 0x40,
                "row 13, column 37: must be blank (outside the picture); the art has character "
                "20h in attribute 40h"},
        Refusal{19, 30, 0xDB, 0x06,
                "row 19, column 30: must be blank (outside the picture); the art has character "
                "DBh in attribute 06h"},
        Refusal{14, 44, 0xDB, 0x06,
                "row 14, column 44: must be blank (outside the picture); the art has character "
                "DBh in attribute 06h"},
        Refusal{23, 35, 'c', 0x08,
                "row 23, column 35: must be blank (outside the picture); the art has character "
                "63h in attribute 08h"},
        Refusal{11, 41, 0xDB, 0x04,
                "row 11, column 41: must be blank (beside the stage labels); the art has "
                "character DBh in attribute 04h"},
        Refusal{10, 42, 'U', 0x05,
                "row 10, column 42: the stage label \"user input\" goes here and the art must "
                "leave it blank; the art has character 55h in attribute 05h"},
        Refusal{12, 66, 0x21, 0x0D,
                "row 12, column 66: the stage label \"done!\" goes here and the art must leave "
                "it blank; the art has character 21h in attribute 0Dh"},
        Refusal{11, 60, 0xFE, 0x0C,
                "row 11, column 60: the status lamp of \"unpacking files\" goes here and the art "
                "must leave it blank; the art has character FEh in attribute 0Ch"},
        Refusal{17, 45, '>', 0x0C,
                "row 17, column 45: a '>' of the release panel goes here and the art must leave "
                "it blank; the art has character 3Eh in attribute 0Ch"},
        Refusal{3, 12, 0xDB, 0x9E,
                "row 3, column 12: attribute 9Eh has the blink bit set; the screen shows no "
                "ice colours, so the art must not blink"},
        Refusal{19, 29, 0xB2, 0x80,
                "row 19, column 29: attribute 80h has the blink bit set; the screen shows no "
                "ice colours, so the art must not blink"}),
    [](const ::testing::TestParamInfo<Refusal>& param) {
        // Test names may hold only letters, digits and underscores, and must be unique, so one
        // cell cannot appear twice in the list. The first case is named row8column40.
        return "row" + std::to_string(param.param.row) + "column" +
               std::to_string(param.param.column);
    });

TEST(SplashLayout, PictureEdgesMayBeDrawn) {
    splash::Screen art = Blank();
    // Last picture columns of their rows. For several of them the neighbour to the right is among
    // the refusals above, so both sides of the edge are held.
    const int edges[][2] = {{1, 79},  {6, 79},  {7, 35},  {12, 35}, {13, 36},
                            {14, 43}, {18, 43}, {19, 29}, {22, 79}, {23, 34}};
    // Attribute 4Eh has a coloured background but leaves bit 7 clear, so it is allowed in the
    // picture.
    for (const auto& edge : edges) Put(art, edge[0], edge[1], 0xDB, 0x4E);
    EXPECT_TRUE(splash::CheckSplash(art).empty());
}

TEST(SplashLayout, ManyProblemsAreCountedNotAllListed) {
    splash::Screen art = Blank();
    // Columns 36 to 80 are the whole of row 8 outside the picture, 80 - 36 + 1 = 45 cells.
    for (int column = 36; column <= 80; ++column) Put(art, 8, column, '#', 0x07);
    // CheckSplash returns all of them; only the exception's message is cut short.
    EXPECT_EQ(splash::CheckSplash(art).size(), 45u);
    try {
        splash::StampLayout(art);
        ADD_FAILURE();
    } catch (const splash::Error& e) {
        std::string message = e.what();
        EXPECT_EQ(message.rfind("row 8, column 36: ", 0), 0u) << message;
        // Ten problems are listed and the rest counted: 45 - 10 = 35. The first one named is the
        // leftmost cell.
        EXPECT_NE(message.find("\n... and 35 more cells"), std::string::npos) << message;
    }
}

TEST(SplashLoad, ScreenDumpsMustHold4000Bytes) {
    std::vector<uint8_t> dump(4000, 0x20);
    EXPECT_NO_THROW(splash::ScreenFromBin(dump));
    // Art tools append their SAUCE record to dumps too.
    std::vector<uint8_t> withSauce = dump;
    // The end-of-file byte 1Ah stands between the dump and the SAUCE record. Both must be left out
    // of the size that is compared with 4000.
    withSauce.push_back(0x1A);
    std::vector<uint8_t> sauce = splash_test::Sauce(80);
    withSauce.insert(withSauce.end(), sauce.begin(), sauce.end());
    EXPECT_NO_THROW(splash::ScreenFromBin(withSauce));
    // Nothing at all, one byte off on either side, and two full screens. The 4001 case shows that
    // a stray extra byte is not forgiven merely because a SAUCE record would be.
    for (size_t size : {0u, 3999u, 4001u, 8000u}) {
        try {
            splash::ScreenFromBin(std::vector<uint8_t>(size, 0x20));
            ADD_FAILURE() << size;
        } catch (const splash::Error& e) {
            EXPECT_EQ(std::string(e.what()),
                      "a screen dump must hold exactly 4000 bytes (80x25 cells), this one holds " +
                          std::to_string(size));
        }
    }
}

TEST(SplashLoad, TheNameSaysDumpOrArt) {
    std::string dir = splash_test::ScratchDir("load").string();
    std::vector<uint8_t> dump(4000);
    for (size_t i = 0; i < dump.size(); i += 2) {
        dump[i] = 'A';
        dump[i + 1] = 0x1E;
    }
    // The capital extension is deliberate: the choice between dump and art must not depend on
    // case.
    std::ofstream(dir + "/pic.BIN", std::ios::binary)
        .write(reinterpret_cast<const char*>(dump.data()), 4000);
    splash::Screen loaded = splash::LoadSplash(dir + "/pic.BIN");
    // The last cell, bytes 3998 and 3999 of the dump, so the whole file must have been read in the
    // right order.
    EXPECT_EQ(Glyph(loaded, 25, 80), 'A');
    EXPECT_EQ(Attribute(loaded, 25, 80), 0x1E);

    // Bold sets the bright bit 08h, and ANSI red, 31, is colour 4 in a screen attribute, which
    // gives the 0Ch expected below. The 'i' follows the 'h' into column 2.
    std::ofstream(dir + "/pic.ans", std::ios::binary) << "\x1b[1;31mhi";
    loaded = splash::LoadSplash(dir + "/pic.ans");
    EXPECT_EQ(Glyph(loaded, 1, 2), 'i');
    EXPECT_EQ(Attribute(loaded, 1, 2), 0x0C);

    // A file that cannot be read is reported by the same exception type as bad art.
    EXPECT_THROW(splash::LoadSplash(dir + "/missing.ans"), splash::Error);
}

TEST(SampleBackground, MeetsTheLayoutAndIsBlockArt) {
    splash::Screen art = splash::LoadSplash(QEM_SAMPLE_SPLASH);
    std::vector<std::string> problems = splash::CheckSplash(art);
    // The message is evaluated only when the check fails, so front() is never called on an empty
    // list.
    EXPECT_TRUE(problems.empty()) << problems.front();
    splash::Screen stamped = splash::StampLayout(art);
    // A picture, not an empty screen: most of its drawn cells are block graphics.
    int drawn = 0;
    int blocks = 0;
    for (int row = 1; row <= 25; ++row) {
        for (int column = 1; column <= 80; ++column) {
            if (splash::RoleOf(row, column) != CellRole::kPicture) continue;
            uint8_t glyph = Glyph(stamped, row, column);
            if (glyph == ' ') continue;
            ++drawn;
            // In code page 437, 176 to 178 are the three shades and 219 to 223 the full and half
            // blocks.
            if (glyph == 176 || glyph == 177 || glyph == 178 || (glyph >= 219 && glyph <= 223))
                ++blocks;
        }
    }
    EXPECT_GT(drawn, 600);
    // More than 80 percent, in whole numbers so that nothing is rounded: of 601 drawn cells, 481
    // blocks pass with 4810 over 4808, and 480 do not.
    EXPECT_GT(blocks * 10, drawn * 8);
}

}  // namespace
