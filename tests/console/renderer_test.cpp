// The renderer's output, fed to a real terminal emulator, shows the model:
// every cell's glyph, colours and blink, the cursor, after whole draws, diff
// updates, palette changes and resizes.
#include "platform/terminal/renderer.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "tests/harness/pty_harness.h"

namespace {

using qemtest::Cell;
using qemtest::Rgb;
using qemtest::Screen;

Rgb Colour(uint32_t rgb) {
    return Rgb{static_cast<uint8_t>(rgb >> 16), static_cast<uint8_t>(rgb >> 8),
               static_cast<uint8_t>(rgb)};
}

std::string Describe(const Cell& cell) {
    char text[96];
    snprintf(text, sizeof text, "glyph %d fg %02X%02X%02X bg %02X%02X%02X blink %d", cell.glyph,
             cell.fg.r, cell.fg.g, cell.fg.b, cell.bg.r, cell.bg.g, cell.bg.b, cell.blink);
    return text;
}

// What a text colour should look like on the emulator's screen in a tier:
// the DAC's colour itself where the terminal is sent it (direct) or its
// palette is set to it (palette), else the emulator's own palette entry
// for the number the tier sends.
Rgb Expected(const Screen& screen, const VgaState& vga, uint8_t colour, ColourTier tier) {
    switch (tier) {
        case ColourTier::kDirect:
        case ColourTier::kPalette:
            return Colour(TextColourRgb(vga, colour));
        default:
            return screen.PaletteEntry(static_cast<int>(TierColour(vga, colour, tier)));
    }
}

// Checks every cell of the terminal against the model. A colour that
// cannot be seen (a blank's foreground and blink, a full block's
// background) may be anything, except under the cursor.
void ExpectShows(const Screen& screen, const VgaState& vga, const char* when,
                 ColourTier tier = ColourTier::kDirect) {
    bool cursorShown =
        CursorShown(vga) && vga.cursorRow <= screen.Rows() && vga.cursorColumn <= screen.Cols();
    int errors = 0;
    for (int row = 1; row <= screen.Rows() && errors < 5; ++row) {
        for (int col = 1; col <= screen.Cols() && errors < 5; ++col) {
            Cell cell = screen.At(row, col);
            if (row > kScreenRows || col > kScreenColumns) {
                // Outside the model: cleared to the terminal's defaults.
                if (cell.codePoint != 0x20 || !cell.defaultBg) {
                    ADD_FAILURE() << when << ": outside cell " << row << "," << col << " "
                                  << Describe(cell);
                    ++errors;
                }
                continue;
            }
            int index = ((row - 1) * kScreenColumns + col - 1) * 2;
            uint8_t glyph = vga.text[index] == 0 ? 0x20 : vga.text[index];
            uint8_t attribute = vga.text[index + 1];
            bool underCursor = cursorShown && row == vga.cursorRow && col == vga.cursorColumn;
            bool blank = glyph == 0x20 || glyph == 0xFF;
            bool fgSeen = underCursor || !blank;
            bool bgSeen = underCursor || glyph != 0xDB;
            bool right = cell.glyph == glyph;
            if (fgSeen) {
                right = right && cell.fg == Expected(screen, vga, attribute & 0x0F, tier) &&
                        cell.blink == ((attribute & 0x80) != 0) && !cell.defaultFg;
            }
            if (bgSeen) {
                right = right && cell.bg == Expected(screen, vga, (attribute >> 4) & 7, tier) &&
                        !cell.defaultBg;
            }
            if (!right) {
                ADD_FAILURE() << when << ": cell " << row << "," << col << " shows "
                              << Describe(cell) << ", model glyph " << int(glyph) << " attribute "
                              << std::hex << int(attribute);
                ++errors;
            }
        }
    }
    EXPECT_EQ(screen.CursorVisible(), cursorShown) << when;
    if (cursorShown) {
        EXPECT_EQ(screen.CursorRow(), vga.cursorRow) << when;
        EXPECT_EQ(screen.CursorColumn(), vga.cursorColumn) << when;
        EXPECT_EQ(screen.CursorShape(), CursorIsUnderline(vga) ? 2 : 1) << when;
    }
}

class RendererTest : public testing::Test {
  protected:
    void SetUp() override {
        ResetVga(vga_);
        ForgetFrame(frame_);
    }

    // Renders for a terminal of the emulator's size and feeds it the bytes.
    size_t Render(Screen& screen) {
        size_t n =
            RenderScreen(vga_, static_cast<uint16_t>(screen.Rows()),
                         static_cast<uint16_t>(screen.Cols()), frame_, bytes_, sizeof bytes_);
        EXPECT_LE(n, kRenderBytesMax);
        screen.Feed(std::string_view(bytes_, n));
        return n;
    }

    std::string Rendered(size_t n) const { return std::string(bytes_, n); }

    VgaState vga_;
    Frame frame_;
    char bytes_[kRenderBytesMax];
};

// Autowrap off, as the console sets it with the alternate screen.
constexpr char kTerminalSetUp[] = "\x1b[?7l";

void Randomise(VgaState& vga, std::mt19937& random, bool everything) {
    int cells = everything ? 2000 : static_cast<int>(random() % 120);
    for (int i = 0; i < cells; ++i) {
        int cell = everything ? i : static_cast<int>(random() % 2000);
        // Many blanks and full blocks, whose hidden colours the renderer skips.
        static const uint8_t kCommon[] = {0x20, 0x00, 0xDB, 0xFF, 0xB0, 0xDC};
        vga.text[cell * 2] = random() % 2 ? kCommon[random() % 6] : static_cast<uint8_t>(random());
        vga.text[cell * 2 + 1] = random() % 3 ? static_cast<uint8_t>(random()) : 0x07;
    }
    int entries = everything ? 256 : static_cast<int>(random() % 4);
    for (int i = 0; i < entries; ++i) {
        int entry = everything ? i : static_cast<int>(random() % 64);
        for (int c = 0; c < 3; ++c) vga.dac[entry][c] = static_cast<uint8_t>(random() % 64);
    }
    if (everything || random() % 3 == 0) {
        vga.cursorColumn = static_cast<uint8_t>(1 + random() % 80);
        vga.cursorRow = static_cast<uint8_t>(1 + random() % 25);
        static const uint8_t kShapes[][2] = {{6, 7}, {0, 7}, {32, 0}, {4, 7}, {7, 3}};
        int shape = static_cast<int>(random() % 5);
        vga.cursorStart = kShapes[shape][0];
        vga.cursorEnd = kShapes[shape][1];
    }
}

TEST_F(RendererTest, RandomScreensShowCellForCellThroughDiffsAndResizes) {
    std::mt19937 random(77);
    for (int trial = 0; trial < 4; ++trial) {
        Screen screen(25, 80);
        screen.Feed(kTerminalSetUp);
        ForgetFrame(frame_);
        Randomise(vga_, random, true);
        Render(screen);
        ExpectShows(screen, vga_, "first draw");
        for (int step = 0; step < 25; ++step) {
            Randomise(vga_, random, false);
            Render(screen);
            ExpectShows(screen, vga_, "after a diff");
        }
        // Smaller than the model: clipped. Larger: the rest is blank.
        const int sizes[][2] = {{20, 60}, {24, 79}, {30, 100}, {25, 80}};
        for (const auto& size : sizes) {
            screen.Resize(size[0], size[1]);
            Render(screen);
            ExpectShows(screen, vga_, "after a resize");
            Randomise(vga_, random, false);
            Render(screen);
            ExpectShows(screen, vga_, "after a resize and a diff");
        }
    }
}

// The same through the other tiers, the palette tier with its palette
// entries set in the emulator, and the fades of each.
TEST_F(RendererTest, EveryTierShowsItsColoursCellForCellThroughDiffsAndFades) {
    for (ColourTier tier : {ColourTier::kPalette, ColourTier::k256, ColourTier::k16}) {
        SCOPED_TRACE(ColourTierName(tier));
        std::mt19937 random(91);
        ResetVga(vga_);
        frame_.tier = tier;
        ForgetFrame(frame_);
        Screen screen(25, 80);
        screen.Feed(kTerminalSetUp);
        // Random cells under mode 3's palette, so that the fade below starts
        // from the colours a fade starts from.
        for (int i = 0; i < 2000; ++i) {
            vga_.text[i * 2] = static_cast<uint8_t>('A' + random() % 26);
            vga_.text[i * 2 + 1] = static_cast<uint8_t>(random() & 0x7F);
        }
        Render(screen);
        ExpectShows(screen, vga_, "first draw", tier);
        for (int step = 0; step < 10; ++step) {
            Randomise(vga_, random, false);
            for (int entry = 0; entry < 64; ++entry) {
                for (int c = 0; c < 3; ++c) {
                    vga_.dac[entry][c] = Mode3DacValue(static_cast<uint8_t>(entry), c);
                }
            }
            Render(screen);
            ExpectShows(screen, vga_, "after a diff", tier);
        }
        // A fade out, looked at every few steps.
        for (int step = 1; step <= 64; ++step) {
            for (int entry = 1; entry < 256; ++entry) {
                for (int c = 0; c < 3; ++c) {
                    if (vga_.dac[entry][c] > 0) --vga_.dac[entry][c];
                }
            }
            size_t n = Render(screen);
            if (tier == ColourTier::kPalette) {
                // Only palette entries, never a cell, at most one per colour,
                // and the NUL that makes xterm show them.
                std::string bytes = Rendered(n);
                if (!bytes.empty()) {
                    ASSERT_EQ(bytes.back(), '\0');
                    bytes.pop_back();
                }
                size_t entries = 0;
                for (size_t at = 0; at < bytes.size(); ++entries) {
                    ASSERT_EQ(bytes.compare(at, 4, "\x1b]4;"), 0) << bytes;
                    at = bytes.find('\x07', at);
                    ASSERT_NE(at, std::string::npos);
                    ++at;
                }
                EXPECT_LE(entries, 16u);
            }
            if (step % 8 == 0 || step == 63 || step == 64 - 32) {
                ExpectShows(screen, vga_, "during the fade", tier);
            }
        }
    }
}

TEST(PaletteTier, TheLinuxConsoleGetsItsOwnPaletteSequence) {
    VgaState vga;
    ResetVga(vga);
    vga.text[1] = 0x1C;  // light red on blue
    Frame frame;
    frame.tier = ColourTier::kLinuxPalette;
    ForgetFrame(frame);
    static char bytes[kRenderBytesMax];
    std::string first(bytes, RenderScreen(vga, 25, 80, frame, bytes, sizeof bytes));
    // Entry 9 (ANSI's light red) is the DAC's 63 of colour 12; SGR 91 on 44.
    EXPECT_NE(first.find("\x1b]P9ff5555"), std::string::npos);
    EXPECT_NE(first.find("\x1b]P40000aa"), std::string::npos);
    EXPECT_NE(first.find("91;44m"), std::string::npos) << first;
    EXPECT_EQ(first.find("\x1b]4;"), std::string::npos);
    vga.dac[63][0] = 10;  // white's entry: one entry changes, and no cell
    std::string step(bytes, RenderScreen(vga, 25, 80, frame, bytes, sizeof bytes));
    EXPECT_EQ(step, "\x1b]Pf28ffff");
}

// xterm shows an OSC 4 change only once another byte follows it: each frame
// that sets entries ends with a NUL, which changes neither the pen nor the
// cursor the renderer keeps.
TEST(PaletteTier, AFrameThatSetsEntriesEndsWithANulAndNothingElseChanges) {
    VgaState vga;
    ResetVga(vga);
    vga.text[0] = 'A';
    vga.text[1] = 0x1C;  // light red on blue
    Frame frame;
    frame.tier = ColourTier::kPalette;
    ForgetFrame(frame);
    static char bytes[kRenderBytesMax];
    std::string first(bytes, RenderScreen(vga, 25, 80, frame, bytes, sizeof bytes));
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first.back(), '\0');
    EXPECT_EQ(first.find('\0'), first.size() - 1) << "one NUL, at the end";
    const Frame before = frame;
    vga.dac[63][0] = 10;  // white's entry: one entry changes, and no cell
    std::string step(bytes, RenderScreen(vga, 25, 80, frame, bytes, sizeof bytes));
    EXPECT_EQ(step, std::string("\x1b]4;15;rgb:28/ff/ff\x07\0", 21));
    EXPECT_EQ(frame.penKnown, before.penKnown);
    EXPECT_EQ(frame.penFg, before.penFg);
    EXPECT_EQ(frame.penBg, before.penBg);
    EXPECT_EQ(frame.penBlink, before.penBlink);
    EXPECT_EQ(frame.row, before.row);
    EXPECT_EQ(frame.col, before.col);
    // Nothing set, nothing sent; and a cell change alone needs no NUL.
    EXPECT_EQ(RenderScreen(vga, 25, 80, frame, bytes, sizeof bytes), 0u);
    vga.text[2] = 'B';
    vga.text[3] = 0x1C;
    std::string cell(bytes, RenderScreen(vga, 25, 80, frame, bytes, sizeof bytes));
    EXPECT_EQ(cell.find('\0'), std::string::npos) << cell;
    // The Linux console shows its entries at once.
    frame.tier = ColourTier::kLinuxPalette;
    vga.dac[63][0] = 20;
    std::string console(bytes, RenderScreen(vga, 25, 80, frame, bytes, sizeof bytes));
    EXPECT_EQ(console.find('\0'), std::string::npos);
}

// rxvt-unicode shows SGR 5 as a bright background: there blinking cells go
// out steady, in their own colours, in line and on the whole screen.
TEST_F(RendererTest, WhereSgr5IsABrightBackgroundBlinkingCellsStandSteady) {
    for (ColourTier tier : {ColourTier::kPalette, ColourTier::k16, ColourTier::kDirect}) {
        SCOPED_TRACE(ColourTierName(tier));
        ResetVga(vga_);
        frame_.tier = tier;
        frame_.blinks = false;
        ForgetFrame(frame_);
        Screen screen(25, 80);
        screen.Feed(kTerminalSetUp);
        vga_.text[0] = 'A';
        vga_.text[1] = 0x8C;  // blinking light red on black, the sample's lamp
        vga_.text[2] = 'B';
        vga_.text[3] = 0x9E;  // blinking yellow on blue
        std::string bytes = Rendered(Render(screen));
        // The pen's blink would come first in its SGR.
        EXPECT_EQ(bytes.find("\x1b[5"), std::string::npos) << bytes;
        for (int col : {1, 2}) {
            Cell cell = screen.At(1, col);
            uint8_t attribute = vga_.text[(col - 1) * 2 + 1];
            EXPECT_FALSE(cell.blink) << col;
            EXPECT_EQ(cell.fg, Expected(screen, vga_, attribute & 0x0F, tier)) << col;
            EXPECT_EQ(cell.bg, Expected(screen, vga_, (attribute >> 4) & 0x07, tier)) << col;
        }
        // The steady cell is what the frame keeps: nothing to send again.
        EXPECT_EQ(Render(screen), 0u);
    }
    frame_.blinks = true;
    char out[64];
    EXPECT_EQ(std::string(out, InlinePen(vga_, 0x9C, 0x07, out, ColourTier::k16, false)),
              "\x1b[0;91;44m");
}

TEST(EightColourTier, BrightForegroundsAreBold) {
    VgaState vga;
    ResetVga(vga);
    vga.text[0] = 'A';
    vga.text[1] = 0x0E;  // yellow
    vga.text[2] = 'B';
    vga.text[3] = 0x06;  // brown
    Frame frame;
    frame.tier = ColourTier::k8;
    ForgetFrame(frame);
    static char bytes[kRenderBytesMax];
    std::string drawn(bytes, RenderScreen(vga, 25, 80, frame, bytes, sizeof bytes));
    EXPECT_NE(drawn.find("1;33;40mA"), std::string::npos) << drawn;
    EXPECT_NE(drawn.find("22;33mB"), std::string::npos) << drawn;
}

TEST_F(RendererTest, NothingChangedSendsNothing) {
    Screen screen(25, 80);
    screen.Feed(kTerminalSetUp);
    vga_.text[0] = 'A';
    Render(screen);
    EXPECT_EQ(Render(screen), 0u);
    // DAC entries that no text colour shows change nothing on the screen.
    vga_.dac[200][0] = 63;
    vga_.dac[8][1] = 10;
    EXPECT_EQ(Render(screen), 0u);
    // Nor do hidden colours: a blank's foreground, a full block's background.
    vga_.text[1] = 0x0E;
    vga_.text[3] = 0x8C;
    vga_.text[4] = 0xDB;
    size_t n = Render(screen);  // the block's glyph is new
    vga_.text[5] = 0x57;
    vga_.text[5 + 2] = 0x0F;  // a blank's foreground
    EXPECT_EQ(Render(screen), 0u) << n;
}

TEST_F(RendererTest, OneSgrPerRunOfEqualColoursAndOnlyWhatChanged) {
    Screen screen(25, 80);
    screen.Feed(kTerminalSetUp);
    for (int i = 0; i < 2000; ++i) {
        vga_.text[i * 2] = static_cast<uint8_t>('a' + i % 26);
        vga_.text[i * 2 + 1] = 0x1E;
    }
    vga_.cursorStart = 32;
    std::string first = Rendered(Render(screen));
    auto count = [](const std::string& text, const std::string& what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count(first, "38;2;"), 1u);
    EXPECT_EQ(count(first, "48;2;"), 1u);
    EXPECT_EQ(count(first, "H"), 1u);  // the clear's home; rows follow by CR LF
    ExpectShows(screen, vga_, "whole");

    // A palette change of the background colour: one SGR, background only.
    vga_.dac[1][2] = 20;
    std::string fade = Rendered(Render(screen));
    EXPECT_EQ(count(fade, "48;2;0;0;81"), 1u);
    EXPECT_EQ(count(fade, "38;2;"), 0u);
    EXPECT_EQ(count(fade, "\x1b["), 2u);  // and one move home: rows follow by CR LF
    ExpectShows(screen, vga_, "after the palette change");

    // Two changed cells a short way apart: the gap is rewritten, not skipped.
    vga_.text[2 * 100] = 'X';
    vga_.text[2 * 102] = 'Y';
    std::string two = Rendered(Render(screen));
    EXPECT_NE(two.find("XxY"), std::string::npos) << two;
    ExpectShows(screen, vga_, "after two cells");
}

TEST_F(RendererTest, OnlyTheRowsMarkedChangedAreLookedAt) {
    Screen screen(25, 80);
    screen.Feed(kTerminalSetUp);
    Render(screen);
    vga_.text[(4 * 80 + 10) * 2] = 'Q';  // row 5
    size_t n = RenderScreen(vga_, 25, 80, frame_, bytes_, sizeof bytes_, 1u << 3);
    EXPECT_EQ(Rendered(n).find('Q'), std::string::npos);
    n = RenderScreen(vga_, 25, 80, frame_, bytes_, sizeof bytes_, 1u << 4);
    screen.Feed(std::string_view(bytes_, n));
    EXPECT_EQ(screen.At(5, 11).glyph, 'Q');
    ExpectShows(screen, vga_, "after the marked row");
    // A frame to draw whole is drawn whole, whatever the mask says.
    ForgetFrame(frame_);
    screen.Feed("\x1b[2J");
    n = RenderScreen(vga_, 25, 80, frame_, bytes_, sizeof bytes_, 0);
    screen.Feed(std::string_view(bytes_, n));
    ExpectShows(screen, vga_, "after a whole draw");
}

TEST_F(RendererTest, CursorShapesAndVisibility) {
    Screen screen(25, 80);
    screen.Feed(kTerminalSetUp);
    struct Case {
        uint8_t start, end;
        bool visible;
        int shape;
    } cases[] = {
        {6, 7, true, 2},  {0, 7, true, 1},     {32, 0, false, 0}, {4, 7, true, 1},
        {7, 6, false, 0}, {0x26, 7, false, 0}, {6, 7, true, 2},
    };
    for (const Case& c : cases) {
        vga_.cursorStart = c.start;
        vga_.cursorEnd = c.end;
        vga_.cursorColumn = 40;
        vga_.cursorRow = 12;
        Render(screen);
        EXPECT_EQ(screen.CursorVisible(), c.visible) << int(c.start) << "-" << int(c.end);
        if (c.visible) {
            EXPECT_EQ(screen.CursorShape(), c.shape) << int(c.start) << "-" << int(c.end);
            EXPECT_TRUE(screen.CursorBlink());
        }
    }
    // Off a clipped terminal the cursor is hidden.
    vga_.cursorColumn = 70;
    screen.Resize(25, 60);
    Render(screen);
    EXPECT_FALSE(screen.CursorVisible());
}

TEST_F(RendererTest, ThePaletteGoesThroughTheAttributeController) {
    // Colour 6 shows entry 20 and colours 8..15 entries 56..63, so the
    // default palette gives the PC's brown and bright colours.
    struct Case {
        uint8_t colour;
        uint32_t rgb;
    } cases[] = {
        {0, 0x000000}, {1, 0x0000AA},  {4, 0xAA0000},  {6, 0xAA5500},  {7, 0xAAAAAA},
        {8, 0x555555}, {12, 0xFF5555}, {14, 0xFFFF55}, {15, 0xFFFFFF},
    };
    for (const Case& c : cases) EXPECT_EQ(TextColourRgb(vga_, c.colour), c.rgb) << int(c.colour);
    // The harness's table of the power-on colours agrees with the model.
    for (uint8_t c = 0; c < 16; ++c) {
        EXPECT_EQ(qemtest::TextColour(c), Colour(TextColourRgb(vga_, c))) << int(c);
    }
    vga_.dac[20][0] = 0;
    EXPECT_EQ(TextColourRgb(vga_, 6), 0x005500u);
    vga_.dac[6][0] = 63;  // not what colour 6 shows
    EXPECT_EQ(TextColourRgb(vga_, 6), 0x005500u);
}

TEST(InlinePen, StartAttributeIsTheTerminalsOwnColours) {
    VgaState vga;
    ResetVga(vga);
    char out[64];
    EXPECT_EQ(std::string(out, InlinePen(vga, 0x07, 0x07, out)), "\x1b[0m");
    EXPECT_EQ(std::string(out, InlinePen(vga, 0x0A, 0x07, out)), "\x1b[0;38;2;85;255;85m");
    EXPECT_EQ(std::string(out, InlinePen(vga, 0x9C, 0x07, out)),
              "\x1b[0;5;38;2;255;85;85;48;2;0;0;170m");
    // In line the palette is the user's: the palette tiers use its numbers.
    struct Case {
        ColourTier tier;
        const char* pen;
    } cases[] = {
        {ColourTier::kPalette, "\x1b[0;5;91;44m"},
        {ColourTier::kLinuxPalette, "\x1b[0;5;91;44m"},
        {ColourTier::k16, "\x1b[0;5;91;44m"},
        {ColourTier::k8, "\x1b[0;5;1;31;44m"},
        {ColourTier::k256, "\x1b[0;5;38;5;203;48;5;19m"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(std::string(out, InlinePen(vga, 0x9C, 0x07, out, c.tier)), c.pen)
            << ColourTierName(c.tier);
    }
}

}  // namespace
