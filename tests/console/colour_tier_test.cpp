// The colour tier chosen from what a terminal says of itself, terminfo read
// from compiled entries, and how each tier resolves a text colour.
#include "platform/terminal/colour_tier.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/host/terminfo.h"
#include "platform/terminal/renderer.h"

namespace {

// One row of the table below. The columns up to answered are what the terminal says of itself, and
// FactsOf packs them into TerminalFacts. The last two are the expected outcome. The tier is
// compared only when choice is kChosen, so in a refusing row it is a filler that no check reads.
struct TierCase {
    const char* name;
    const char* override;
    const char* term;
    const char* colorTerm;
    bool tmux, sty;
    int32_t colours;  // terminfo colors#, -1 absent; -2: no terminfo entry at all
    bool cup, rgb;
    bool answered;
    TierChoice choice;
    ColourTier tier;
};

// Kept apart from -1, which means an entry that exists but names no colours. The glass row has
// such an entry and is refused; the foot-direct row has none and still gets a tier from its name.
constexpr int32_t kNoEntry = -2;
constexpr TierChoice kOk = TierChoice::kChosen;

// Neighbouring rows often differ in one fact, so that the order of precedence shows. With TERM
// xterm-256color and COLORTERM truecolor, an answered palette query gives kPalette and an
// unanswered one kDirect. An override beats both, yet still bends to the terminal: palette on
// linux becomes kLinuxPalette, and 16 on the 8-colour ansi becomes k8. It cannot rescue TERM=dumb,
// while no TERM at all is accepted as k16. When adding a rule, add a row for each fact it has to
// outrank.
const TierCase kTierCases[] = {
    {"xterm answers the palette query", nullptr, "xterm", nullptr, false, false, 8, true, false,
     true, kOk, ColourTier::kPalette},
    {"the answer wins over COLORTERM", nullptr, "xterm-256color", "truecolor", false, false, 256,
     true, false, true, kOk, ColourTier::kPalette},
    {"rxvt-unicode answers", nullptr, "rxvt-unicode-256color", nullptr, false, false, 256, true,
     false, true, kOk, ColourTier::kPalette},
    {"the Linux console", nullptr, "linux", nullptr, false, false, 8, true, false, false, kOk,
     ColourTier::kLinuxPalette},
    {"COLORTERM truecolor", nullptr, "xterm-256color", "truecolor", false, false, 256, true, false,
     false, kOk, ColourTier::kDirect},
    {"COLORTERM 24bit", nullptr, "xterm", "24bit", false, false, 8, true, false, false, kOk,
     ColourTier::kDirect},
    {"terminfo RGB", nullptr, "xterm-direct", nullptr, false, false, 0x1000000, true, true, false,
     kOk, ColourTier::kDirect},
    {"a -direct name without an entry", nullptr, "foot-direct", nullptr, false, false, kNoEntry,
     false, false, false, kOk, ColourTier::kDirect},
    {"tmux, by $TMUX, answering or not", nullptr, "tmux-256color", nullptr, true, false, 256, true,
     false, true, kOk, ColourTier::kDirect},
    {"tmux naming itself screen", nullptr, "screen-256color", nullptr, true, false, 256, true,
     false, false, kOk, ColourTier::kDirect},
    {"GNU screen ignores the COLORTERM it inherited", nullptr, "screen", "truecolor", false, true,
     8, true, false, false, kOk, ColourTier::k16},
    {"GNU screen with 256 colours", nullptr, "screen-256color", nullptr, false, true, 256, true,
     false, false, kOk, ColourTier::k256},
    {"screen's xterm flavour", nullptr, "screen.xterm-256color", nullptr, false, false, 256, true,
     false, false, kOk, ColourTier::k256},
    {"a 256-colour name, no answer", nullptr, "xterm-256color", nullptr, false, false, 256, true,
     false, false, kOk, ColourTier::k256},
    {"colors#256 under another name", nullptr, "foo", nullptr, false, false, 256, true, false,
     false, kOk, ColourTier::k256},
    {"xterm with 8 colours takes 90-97", nullptr, "xterm", nullptr, false, false, 8, true, false,
     false, kOk, ColourTier::k16},
    {"an 8-colour terminal of no known family", nullptr, "ansi", nullptr, false, false, 8, true,
     false, false, kOk, ColourTier::k8},
    {"vt100: cursor addressing, no colours", nullptr, "vt100", nullptr, false, false, -1, true,
     false, false, kOk, ColourTier::k16},
    {"no TERM at all", nullptr, nullptr, nullptr, false, false, kNoEntry, false, false, false, kOk,
     ColourTier::k16},
    {"TERM=dumb", nullptr, "dumb", nullptr, false, false, -1, false, false, false,
     TierChoice::kNoTerminal, ColourTier::kDirect},
    {"TERM=dumb without an entry", nullptr, "dumb", nullptr, false, false, kNoEntry, false, false,
     false, TierChoice::kNoTerminal, ColourTier::kDirect},
    {"an entry with neither colours nor cup", nullptr, "glass", nullptr, false, false, -1, false,
     false, false, TierChoice::kNoTerminal, ColourTier::kDirect},
    {"override: 256 over an answer", "256", "xterm", nullptr, false, false, 8, true, false, true,
     kOk, ColourTier::k256},
    {"override: direct inside screen", "direct", "screen", nullptr, false, true, 8, true, false,
     false, kOk, ColourTier::kDirect},
    {"override: palette without an answer", "palette", "xterm-256color", nullptr, false, false, 256,
     true, false, false, kOk, ColourTier::kPalette},
    {"override: palette on the Linux console", "palette", "linux", nullptr, false, false, 8, true,
     false, false, kOk, ColourTier::kLinuxPalette},
    {"override: 16 on an 8-colour terminal", "16", "ansi", nullptr, false, false, 8, true, false,
     false, kOk, ColourTier::k8},
    {"override: 16", "16", "xterm-256color", "truecolor", false, false, 256, true, false, true, kOk,
     ColourTier::k16},
    {"override: unknown", "truecolor", "xterm", nullptr, false, false, 8, true, false, false,
     TierChoice::kBadOverride, ColourTier::kDirect},
    {"override: empty", "", "xterm", nullptr, false, false, 8, true, false, false,
     TierChoice::kBadOverride, ColourTier::kDirect},
    {"override cannot make dumb usable", "16", "dumb", nullptr, false, false, -1, false, false,
     false, TierChoice::kNoTerminal, ColourTier::kDirect},
};

// A null string stands for a variable that is not set, an empty one for a variable set to nothing.
// The two must stay distinct: a null override leaves the choice to the other facts, an empty one
// is expected to give kBadOverride.
TerminalFacts FactsOf(const TierCase& c) {
    TerminalFacts facts = {};
    facts.override = c.override;
    facts.term = c.term;
    facts.colorTerm = c.colorTerm;
    facts.inTmux = c.tmux;
    facts.inScreen = c.sty;
    facts.terminfoFound = c.colours != kNoEntry;
    // The table's own marker must not reach the code under test. The foot-direct row, with -2,
    // arrives as terminfoFound false and terminfoColours -1; the vt100 row, with -1, arrives as
    // found true and the same -1.
    facts.terminfoColours = c.colours == kNoEntry ? -1 : c.colours;
    facts.terminfoCursor = c.cup;
    facts.terminfoDirect = c.rgb;
    facts.paletteAnswered = c.answered;
    return facts;
}

TEST(ColourTier, IsChosenFromWhatTheTerminalSaysOfItself) {
    for (const TierCase& c : kTierCases) {
        SCOPED_TRACE(c.name);
        ColourTier tier = ColourTier::kDirect;
        TierChoice choice = ChooseColourTier(FactsOf(c), tier);
        EXPECT_EQ(choice, c.choice);
        // After a refusal nothing is expected of tier, so only the choice is compared there.
        if (choice == TierChoice::kChosen) {
            EXPECT_EQ(tier, c.tier) << ColourTierName(tier);
        }
    }
}

// Multiplexers and the Linux console are not asked. Either the flags or the name is enough to
// tell: the last row has TERM tmux-256color with neither flag set and is still left out. A missing
// TERM is asked, since the name then rules nothing out.
TEST(ColourTier, ThePaletteIsAskedOnlyWhereItsAnswerMeansSomething) {
    struct Case {
        const char* term;
        bool tmux, sty;
        bool ask;
    } cases[] = {
        {"xterm-256color", false, false, true}, {"rxvt-unicode", false, false, true},
        {nullptr, false, false, true},          {"linux", false, false, false},
        {"screen", false, true, false},         {"screen-256color", true, false, false},
        {"tmux-256color", false, false, false},
    };
    for (const Case& c : cases) {
        TerminalFacts facts = {};
        facts.term = c.term;
        facts.inTmux = c.tmux;
        facts.inScreen = c.sty;
        EXPECT_EQ(AskPaletteOf(facts), c.ask) << (c.term ? c.term : "(none)");
    }
}

// rxvt and rxvt-unicode show SGR 5 as a bright background; the rest blink.
TEST(ColourTier, BlinkIsSentWhereTheTerminalBlinks) {
    struct Case {
        const char* term;
        bool blinks;
    } cases[] = {
        {"rxvt-unicode-256color", false},
        {"rxvt-unicode", false},
        {"rxvt", false},
        {"xterm-256color", true},
        {"st-256color", true},
        {"screen", true},
        {nullptr, true},
    };
    for (const Case& c : cases) {
        // Only the name is filled in and the other facts stay zero, so the result rests on TERM
        // alone. A null name counts as a terminal that blinks.
        TerminalFacts facts = {};
        facts.term = c.term;
        EXPECT_EQ(ShowsBlink(facts), c.blinks) << (c.term ? c.term : "(none)");
    }
}

namespace fs = std::filesystem;

// Entries compiled by tic, the legacy and the extended format among them.
class Terminfo : public testing::Test {
  protected:
    // Writes a terminfo source and has tic compile it into a directory of this test's own. A
    // system where tic is missing or fails is no test failure: the result is kept in ticWorked_,
    // and each test that needs the entries skips itself.
    void SetUp() override {
        // The process number keeps test processes running at the same time from removing each
        // other's entries.
        dir_ = fs::path(testing::TempDir()) / ("terminfo." + std::to_string(getpid()));
        fs::create_directories(dir_);
        std::ofstream source(dir_ / "entries.src");
        // The second and third entries inherit cup from qem-plain through use= but name their own
        // colors#, which must win over the inherited 8. They announce direct colour in two ways,
        // Tc and RGB. The count 0x1000000 does not fit a 16-bit number, which is what calls for
        // the extended format. The doubled backslashes leave a single one for tic to read.
        source << "qem-plain|plain, cup=\\E[%i%p1%d;%p2%dH, colors#8, cols#80,\n"
               << "qem-tc|with Tc, use=qem-plain, colors#256, Tc,\n"
               << "qem-rgb|with RGB, use=qem-plain, colors#0x1000000, RGB,\n"
               << "qem-glass|no cup no colours, cols#80, bel=^G,\n";
        // The text must be on disk before tic opens the file; the stream's buffer could otherwise
        // still hold it.
        source.close();
        // Without -x tic drops names it does not know, and Tc and RGB would be lost from the
        // compiled entries. The quotes let the temporary path contain blanks.
        std::string tic = "tic -x -o '" + dir_.string() + "' '" + (dir_ / "entries.src").string() +
                          "' 2>/dev/null";
        ticWorked_ = system(tic.c_str()) == 0;
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Points the lookup at the compiled entries through TERMINFO, just for the one call, so that
    // later tests do not search a directory that TearDown has removed. Callers learn whether the
    // entry was there from facts.found.
    TerminfoFacts Read(const char* name) {
        setenv("TERMINFO", dir_.c_str(), 1);
        TerminfoFacts facts;
        ReadTerminfo(name, facts);
        unsetenv("TERMINFO");
        return facts;
    }

    fs::path dir_;
    bool ticWorked_ = false;
};

TEST_F(Terminfo, ColoursCursorAddressingAndDirectColourAreRead) {
    if (!ticWorked_) GTEST_SKIP() << "tic cannot compile entries here";
    // Either capability sets direct, whatever the colour count: qem-tc has only 256 colours and is
    // direct all the same. An entry without colors# reports -1, not 0.
    struct Case {
        const char* name;
        int32_t colours;
        bool cup, direct;
    } cases[] = {
        {"qem-plain", 8, true, false},
        {"qem-tc", 256, true, true},
        {"qem-rgb", 0x1000000, true, true},
        {"qem-glass", -1, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TerminfoFacts facts = Read(c.name);
        EXPECT_TRUE(facts.found);
        EXPECT_EQ(facts.colours, c.colours);
        EXPECT_EQ(facts.cursorAddress, c.cup);
        EXPECT_EQ(facts.directColour, c.direct);
    }
    EXPECT_FALSE(Read("qem-none").found);
    // A name that would climb out of the directories is never looked up.
    EXPECT_FALSE(Read("../qem-plain").found);
}

TEST_F(Terminfo, ACutOrForeignFileIsNoEntry) {
    if (!ticWorked_) GTEST_SKIP() << "tic cannot compile entries here";
    // tic files an entry under the first letter of its name, hence the directory q.
    std::ifstream in(dir_ / "q" / "qem-tc", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that could not be opened gives an empty string, and the loop over the cuts below
    // would then pass without testing anything.
    ASSERT_GT(bytes.size(), 40u);
    TerminfoFacts facts;
    const uint8_t* data = reinterpret_cast<const uint8_t*>(bytes.data());
    EXPECT_TRUE(ParseTerminfo(data, bytes.size(), facts));
    EXPECT_TRUE(facts.directColour);
    // Cut anywhere: never read past the end, never a wrong direct colour.
    for (size_t length = 0; length < bytes.size(); ++length) {
        // Each cut is a copy of its own. Passing the full buffer with a shorter length would let a
        // read past the end find the genuine bytes and go unnoticed.
        std::string cut = bytes.substr(0, length);
        // A cut may still be accepted, for instance when only the extended names at the end of the
        // file are damaged. What is accepted must then carry the right colour count.
        if (ParseTerminfo(reinterpret_cast<const uint8_t*>(cut.data()), cut.size(), facts)) {
            EXPECT_EQ(facts.colours, 256) << length;
        }
    }
    const uint8_t text[] = "#!/bin/sh\necho not a terminfo entry\n";
    EXPECT_FALSE(ParseTerminfo(text, sizeof text, facts));
}

// Every text colour under mode 3's palette, as each tier sends it.
TEST(TierColour, EachTierResolvesTheTextColours) {
    VgaState vga;
    ResetVga(vga);
    // direct is 0xRRGGBB. ansi is the terminal's number, in which red and blue change places: blue
    // 1 becomes 4, light red 12 becomes 9. cube is an index of the 256-colour palette, from the
    // 6x6x6 cube at 16 or the grey ramp at 232. Brown 0xAA5500 takes cube levels 3, 1, 0, so 16 +
    // 3*36 + 1*6 = 130. Light grey 0xAAAAAA is nearer to ramp grey 168, index 248, than to cube
    // level 175.
    struct Case {
        uint8_t colour;
        uint32_t direct;
        uint32_t ansi;
        uint32_t cube;
    } cases[] = {
        {0, 0x000000, 0, 16},    {1, 0x0000AA, 4, 19},    {2, 0x00AA00, 2, 34},
        {3, 0x00AAAA, 6, 37},    {4, 0xAA0000, 1, 124},   {5, 0xAA00AA, 5, 127},
        {6, 0xAA5500, 3, 130},   {7, 0xAAAAAA, 7, 248},   {8, 0x555555, 8, 240},
        {9, 0x5555FF, 12, 63},   {10, 0x55FF55, 10, 83},  {11, 0x55FFFF, 14, 87},
        {12, 0xFF5555, 9, 203},  {13, 0xFF55FF, 13, 207}, {14, 0xFFFF55, 11, 227},
        {15, 0xFFFFFF, 15, 231},
    };
    bool used[256] = {};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.colour));
        EXPECT_EQ(TierColour(vga, c.colour, ColourTier::kDirect), c.direct);
        EXPECT_EQ(TierColour(vga, c.colour, ColourTier::kPalette), c.ansi);
        EXPECT_EQ(TierColour(vga, c.colour, ColourTier::kLinuxPalette), c.ansi);
        EXPECT_EQ(TierColour(vga, c.colour, ColourTier::k16), c.ansi);
        // The 8-colour tier still yields 8 to 15 for the bright colours, so whoever sends the
        // number has to fit it to eight.
        EXPECT_EQ(TierColour(vga, c.colour, ColourTier::k8), c.ansi);
        EXPECT_EQ(TierColour(vga, c.colour, ColourTier::k256), c.cube);
        // The 16 colours stay apart in the 256 tier.
        EXPECT_FALSE(used[c.cube]);
        used[c.cube] = true;
    }
}

TEST(TierColour, A256FadeStepsAndA16FadeIsACutAtItsMiddle) {
    VgaState vga;
    ResetVga(vga);
    // White (entry 63) and light grey (entry 7) fade out a step at a time.
    int cubeChanges = 0;
    uint32_t lastCube = TierColour(vga, 15, ColourTier::k256);
    int whiteCut = -1, greyCut = -1;
    // White needs 63 steps to reach zero; the one after it shows that black holds.
    for (int step = 1; step <= 64; ++step) {
        for (uint8_t entry : {uint8_t{7}, uint8_t{63}}) {
            for (int c = 0; c < 3; ++c) {
                // Grey starts at 42 and is black long before the loop ends, so its components must
                // stop at 0 and not go below it.
                if (vga.dac[entry][c] > 0) --vga.dac[entry][c];
            }
        }
        uint32_t cube = TierColour(vga, 15, ColourTier::k256);
        cubeChanges += cube != lastCube;
        lastCube = cube;
        // Only the first black step is noted; -1 means that none has been seen yet.
        if (whiteCut < 0 && TierColour(vga, 15, ColourTier::k16) == 0) whiteCut = step;
        if (greyCut < 0 && TierColour(vga, 7, ColourTier::k16) == 0) greyCut = step;
    }
    EXPECT_GE(cubeChanges, 10);  // many steps seen, not one cut
    EXPECT_EQ(lastCube, 16u);    // black at the end
    EXPECT_EQ(whiteCut, 32);     // 63 -> 31: below half
    // At step 21 grey stands at 21, exactly half of its 42, and is still shown; the next step cuts
    // it.
    EXPECT_EQ(greyCut, 22);      // 42 -> 20
    // Black stays black in every step.
    EXPECT_EQ(TierColour(vga, 0, ColourTier::k16), 0u);
}

}  // namespace
