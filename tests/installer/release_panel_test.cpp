/*
 * Checks the panel that shows a release's details and waits for a key before unpacking. Show
 * builds a package block in memory, draws the destination texts that the panel has to replace,
 * queues the answering keys and then runs the panel. The tests then read the screen cells and
 * whatever is left in the key queue.
 */
#include "installer/release_panel.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/console.h"
#include "tests/installer/installer_fixture.h"
#include "tests/installer/test_package.h"
#include "tests/textui/screen_cells.h"
#include "textui/screen_helpers.h"

namespace {

class ReleasePanelTest : public InstallerTest {
  protected:
    // The keys are pushed before the panel runs because it waits for one and the test has no other
    // chance to answer. The destination is drawn in colours the panel does not keep, so leftovers
    // show up in the text or in the attributes.
    void Show(const std::string& releaser, const std::string& key) {
        TestPackage package;
        package.releaser = releaser;
        InstallPackage(package);
        SetColours(15, 0);
        MoveCursor(38, 7);
        WriteText("destination");
        MoveCursor(37, 8);
        SetColours(15, 4);
        WriteText("C:\\SOMEWHERE");
        SetCursorShape(kCursorHidden);
        PushKeys(key);
        ShowReleasePanel();
    }
};

TEST_F(ReleasePanelTest, ShowsTheReleaseAndTurnsTheDestinationIntoTheProgressArea) {
    Show("QEM-CREW", " ");
    EXPECT_EQ(RowText(47, 14, 19), "releaser: QEM-CREW ");
    EXPECT_EQ(RowText(47, 15, 15), "date: 28-02-98 ");
    EXPECT_EQ(RowText(47, 16, 12), "time: 02:20 ");
    EXPECT_EQ(RowText(47, 18, 31), "hit a key to start unpacking...");
    for (int row : {14, 15, 16, 18}) EXPECT_EQ(CellAttr(47, row), Attr(7, 0)) << row;
    // Fourteen cells are compared because "destination" is three letters longer than "progress";
    // its tail must be blanked.
    EXPECT_EQ(RowText(38, 7, 14), "progress      ");
    EXPECT_EQ(RowText(37, 8, 43), std::string(43, ' '));
    EXPECT_EQ(RowAttrs(38, 7, 14), std::string(14, '\x0F'));
    EXPECT_EQ(RowAttrs(37, 8, 43), std::string(43, '\x0F'));
    EXPECT_EQ(CellChar(60, 10), 254);
    EXPECT_EQ(CellAttr(60, 10), Attr(12, 0)) << "the validation lamp is steady";
    // The panel took the single key that was pushed and left none behind.
    EXPECT_FALSE(KeyAvailable());
}

TEST_F(ReleasePanelTest, ReleaserNamesRestoreAndTrimTheirPadding) {
    struct Case {
        std::string stored;  // plain, before raising
        std::string shown;
    };
    // Padding is removed from the end only. The zero inside the last name is stored as 1, the same
    // byte as the padding, and must survive because B follows it. Its strings are built with a
    // length, since a plain literal would end at the zero.
    for (const Case& c : {Case{"ABCDEFGHIJ", "ABCDEFGHIJ"}, Case{"X", "X"}, Case{"", ""},
                          Case{std::string("A\0B", 3), std::string("A\0B", 3)}}) {
        // Clearing between cases keeps a longer name from an earlier round from standing behind a
        // shorter one.
        SetColours(7, 0);
        ClearScreen();
        Show(c.stored, " ");
        std::string line = "releaser: " + c.shown;
        // One cell more than the text is read, so padding left after the name would fail the
        // comparison.
        EXPECT_EQ(RowText(47, 14, static_cast<int>(line.size()) + 1), line + " ")
            << "'" << c.stored << "'";
    }
}

// An extended key answers the prompt with its first code; the second stays
// for the next key wait.
TEST_F(ReleasePanelTest, AnExtendedKeyLeavesItsScanCodePending) {
    Show("QEM", "\x1b[D");
    ASSERT_TRUE(KeyAvailable());
    // 75 is the scan code of the left arrow, which the escape sequence above stands for.
    EXPECT_EQ(GetKey(), 75);
}

}  // namespace
