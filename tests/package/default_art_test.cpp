// qempack's own picture for a release without art: it keeps to the layout
// for any title and releaser it can be given, and shows both.
#include <gtest/gtest.h>

#include <string>

#include "tests/package/splash_test_util.h"
#include "tools/splash/splash.h"

namespace {

using splash_test::Glyph;
using splash_test::Text;

struct Release {
    const char* what;
    std::string title;
    std::string releaser;
    bool bigLetters;  // else the title stands in a frame
};

void PrintTo(const Release& release, std::ostream* out) {
    *out << release.what;
}

class DefaultArt : public testing::TestWithParam<Release> {};

// Counts full blocks, the glyph that big letters are built from, in the top five rows; each
// comparison adds 0 or 1.
int BlocksInTitleRows(const splash::Screen& screen) {
    int blocks = 0;
    for (int row = 1; row <= 5; ++row) {
        for (int column = 1; column <= 80; ++column) blocks += Glyph(screen, row, column) == 0xDB;
    }
    return blocks;
}

TEST_P(DefaultArt, KeepsTheLayoutAndShowsTitleAndReleaser) {
    const Release& release = GetParam();
    const splash::Screen art = splash::DefaultArt(release.title, release.releaser);
    const std::vector<std::string> problems = splash::CheckSplash(art);
    // The message part runs only when the check fails, so front() is never called on an empty
    // list.
    EXPECT_TRUE(problems.empty()) << problems.front();
    const splash::Screen stamped = splash::StampLayout(art);

    // The picture shows at most 40 characters of a title, so the expectation is cut the same way.
    const std::string shown = release.title.substr(0, 40);
    const int length = static_cast<int>(shown.size());
    // The line below the rule ends with the title.
    EXPECT_EQ(Text(stamped, 21, 80 - length, length), shown);
    if (release.bigLetters) {
        EXPECT_GT(BlocksInTitleRows(stamped), 0);
    } else {
        // A framed title is looked for anywhere in row 3, since its place depends on its length.
        EXPECT_NE(Text(stamped, 3, 1, 80).find(shown), std::string::npos);
    }
    const int name = static_cast<int>(release.releaser.size());
    EXPECT_EQ(Text(stamped, 23, 13, name), release.releaser);
    // The disk's label carries the name too.
    EXPECT_NE(Text(stamped, 13, 9, 18).find(release.releaser), std::string::npos);
}

// Forty characters from 7 to 241 in steps of 6. They include control codes such as 7 and 13, which
// must be drawn as glyphs and not acted on.
std::string AllGlyphs() {
    std::string text;
    for (int c = 0; c < 40; ++c) text += static_cast<char>(c * 6 + 7);
    return text;
}

// The cases sit on both sides of each limit: one M more turns big letters into a frame, and so
// does a character the big alphabet lacks. The descriptions contain blanks, which test names may
// not, so NameOf makes the names; they have to stay distinct.
INSTANTIATE_TEST_SUITE_P(
    Table, DefaultArt,
    testing::Values(Release{"one letter", "x", "A", true},
                    Release{"folder name", "dist", "ashwren", true},
                    Release{"widest in letters", "MMMMMMMMMMMMM", "TENLETTERS", true},
                    Release{"digits and marks", "v1.0-rc2!", "me", true},
                    Release{"too wide for letters", "MMMMMMMMMMMMMM", "me", false},
                    Release{"letters it lacks", "caf\x82", "me", false},
                    Release{"longest title", std::string(40, 'W'), "me", false},
                    Release{"any glyph", AllGlyphs(), "\x01\xDB\xFF", false},
                    Release{"cut to the longest", std::string(60, 'a'), "me", false}),
    [](const testing::TestParamInfo<Release>& p) { return splash_test::NameOf(p.param.what); });

}  // namespace
