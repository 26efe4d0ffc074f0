// The windows console's decisions, from what a console did: compiled for
// the host, so that consoles Wine is not (one that interprets escape
// sequences, one that takes its colour table) are covered too.
#include "platform/windows/console_choices.h"

#include <gtest/gtest.h>

#include "platform/windows/key_records.h"

namespace wintest {
namespace {

// Feeds ChooseConsoleOutput fixed probe results. Accepting the mode is not enough: the cursor must
// also end on the same row, exactly the expected columns to the right.
TEST(ConsoleChoices, VirtualTerminalOnlyWhereTheProbeMovedTheCursor) {
    struct Case {
        const char* what;
        // In order: whether the mode was accepted, column and row before the probe's bytes, column
        // and row after. From column 0, an interpreting console ends at 2; one that prints all
        // four bytes ends at 4, or at 3 without Esc.
        VtProbe probe;
        ConsoleOutput expected;
    };
    const Case cases[] = {
        {"interprets: moved right by the probe's columns",
         {true, 0, 7, 2, 7},
         ConsoleOutput::kVirtualTerminal},
        {"accepts the mode, prints the bytes (Wine)", {true, 0, 7, 4, 7}, ConsoleOutput::kCells},
        {"prints all but Esc", {true, 0, 7, 3, 7}, ConsoleOutput::kCells},
        {"swallows the bytes", {true, 0, 7, 0, 7}, ConsoleOutput::kCells},
        {"moved, but to another row", {true, 0, 7, 2, 8}, ConsoleOutput::kCells},
        {"refuses the mode (before Windows 10)", {false, 0, 7, 2, 7}, ConsoleOutput::kCells},
    };
    for (const Case& c : cases) EXPECT_EQ(ChooseConsoleOutput(c.probe), c.expected) << c.what;
}

TEST(ConsoleChoices, ColourTableTakenOnlyWhenReadBackAsSet) {
    uint32_t wanted[16], same[16], kept[16], oneOff[16];
    for (uint32_t i = 0; i < 16; ++i) {
        // Entry 0 is 010203h and entry 15 is F1F2F3h, so no entry is zero and the top byte stays
        // clear. The table therefore differs from the zeroed one everywhere, and from `same` only
        // in the top byte.
        wanted[i] = i * 0x101010 + 0x010203;
        same[i] = wanted[i] | 0xFF000000;  // the byte above a COLORREF means nothing
        kept[i] = 0;                       // Wine reads back a table of its own
        oneOff[i] = wanted[i];
    }
    // Entry 9 goes from 919293h to 919292h: a single low bit in one of 16 entries must be enough
    // to refuse the table.
    oneOff[9] ^= 1;
    EXPECT_TRUE(ConsoleTakesColourTable(wanted, same));
    EXPECT_FALSE(ConsoleTakesColourTable(wanted, kept));
    EXPECT_FALSE(ConsoleTakesColourTable(wanted, oneOff));
}

// Records as Windows and Wine give them, to the BIOS keyboard word.
TEST(KeyRecords, KeysAsTheBiosGivesThem) {
    // These two have the values of ENHANCED_KEY and SHIFT_PRESSED in a Windows key record's
    // control state.
    constexpr uint32_t kEnhanced = 0x0100;
    constexpr uint32_t kShift = 0x0010;
    struct Case {
        const char* what;
        // In order: key down, virtual key, scan code, Unicode character, control state.
        KeyRecord record;
        // Scan code in the high byte, CP437 character in the low: 1Eh with 'a' (61h) gives 1E61h,
        // and U+00E4 becomes 84h.
        uint16_t word;
    };
    // Scan code 47h gives 4700h without a character but 4737h with '7', so the character decides
    // between Home and the digit. A character CP437 lacks must give kNoKey, not 1200h, whose zero
    // low byte would read as an extended key. Shift has a scan code too, yet gives no key.
    const Case cases[] = {
        {"a letter", {true, 0x41, 0x1E, 'a', 0}, 0x1E61},
        {"a shifted letter", {true, 0x41, 0x1E, 'A', kShift}, 0x1E41},
        {"a CP437 letter", {true, 0xDE, 0x28, 0x00E4, 0}, 0x2884},
        {"a character CP437 lacks", {true, 0x45, 0x12, 0x20AC, 0}, kNoKey},
        {"Enter", {true, 0x0D, 0x1C, 0x0D, 0}, 0x1C0D},
        {"keypad Enter", {true, 0x0D, 0x1C, 0x0D, kEnhanced}, 0x1C0D},
        {"Esc", {true, 0x1B, 0x01, 0x1B, 0}, 0x011B},
        {"Esc without its character (Wine)", {true, 0x1B, 0x01, 0, 0}, 0x011B},
        {"Backspace", {true, 0x08, 0x0E, 0x08, 0}, 0x0E08},
        {"Tab", {true, 0x09, 0x0F, 0x09, 0}, 0x0F09},
        {"Left, grey", {true, 0x25, 0x4B, 0, kEnhanced}, 0x4B00},
        {"Left without ENHANCED_KEY (Wine)", {true, 0x25, 0x4B, 0, 0}, 0x4B00},
        {"Right", {true, 0x27, 0x4D, 0, kEnhanced}, 0x4D00},
        {"Up", {true, 0x26, 0x48, 0, kEnhanced}, 0x4800},
        {"Down", {true, 0x28, 0x50, 0, kEnhanced}, 0x5000},
        {"Home", {true, 0x24, 0x47, 0, kEnhanced}, 0x4700},
        {"Home as vk 0 (Wine in a terminal)", {true, 0, 0x47, 0, 0}, 0x4700},
        {"End as vk 0 (Wine in a terminal)", {true, 0, 0x4F, 0, 0}, 0x4F00},
        {"End", {true, 0x23, 0x4F, 0, kEnhanced}, 0x4F00},
        {"Insert", {true, 0x2D, 0x52, 0, kEnhanced}, 0x5200},
        {"Delete", {true, 0x2E, 0x53, 0, kEnhanced}, 0x5300},
        {"Page Up", {true, 0x21, 0x49, 0, kEnhanced}, 0x4900},
        {"Page Down", {true, 0x22, 0x51, 0, kEnhanced}, 0x5100},
        {"F1", {true, 0x70, 0x3B, 0, 0}, 0x3B00},
        {"F10", {true, 0x79, 0x44, 0, 0}, 0x4400},
        {"keypad 7 with Num Lock", {true, 0x67, 0x47, '7', 0}, 0x4737},
        {"a release", {false, 0x41, 0x1E, 'a', 0}, kNoKey},
        {"Shift alone", {true, 0x10, 0x2A, 0, kShift}, kNoKey},
        {"nothing at all", {true, 0, 0, 0, 0}, kNoKey},
    };
    // EXPECT_EQ does not stop the loop, so one run reports every failing row by its name.
    for (const Case& c : cases) EXPECT_EQ(KeyWordOfRecord(c.record), c.word) << c.what;
}

}  // namespace
}  // namespace wintest
