// The palette fades against a DAC of the test's own behind PortIn/PortOut:
// it steps its read and write index as a real DAC does and keeps a snapshot
// of all 256 entries at the start of every retrace, so each fade step can be
// checked on its own and the retraces counted.
#include "textui/palette.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "platform/ports.h"

namespace {

using Palette = std::array<uint8_t, 768>;

constexpr int kInRetraceReads = 2;
constexpr int kCycleReads = 5;

struct FakeAdapter {
    Palette dac{};
    int readEntry = 0, readComponent = 0;
    int writeEntry = 0, writeComponent = 0;
    // The retrace bit as successive reads of 3DAh see it: a few reads in
    // retrace, a few out, round and round, from `phase` on; a fresh adapter
    // has just left a retrace, so the first wait counts a whole one.
    int phase = kInRetraceReads;
    int retraceStarts = 0;
    std::vector<Palette> atRetrace;   // the DAC as each retrace began
    std::vector<uint16_t> accessLog;  // ports touched, in order (3DAh left out)
};

FakeAdapter adapter;

}  // namespace

uint8_t PortIn(uint16_t port) {
    if (port == kInputStatusPort) {
        bool inRetrace = adapter.phase % kCycleReads < kInRetraceReads;
        bool starting = adapter.phase % kCycleReads == 0;
        ++adapter.phase;
        if (starting) {
            ++adapter.retraceStarts;
            adapter.atRetrace.push_back(adapter.dac);
        }
        return inRetrace ? kRetraceBit : 0;
    }
    adapter.accessLog.push_back(port);
    if (port != kDacDataPort) return 0xFF;
    uint8_t value = adapter.dac[adapter.readEntry * 3 + adapter.readComponent];
    if (++adapter.readComponent == 3) {
        adapter.readComponent = 0;
        adapter.readEntry = (adapter.readEntry + 1) % 256;
    }
    return value;
}

void PortOut(uint16_t port, uint8_t value) {
    adapter.accessLog.push_back(port);
    if (port == kDacReadIndexPort) {
        adapter.readEntry = value;
        adapter.readComponent = 0;
    } else if (port == kDacWriteIndexPort) {
        adapter.writeEntry = value;
        adapter.writeComponent = 0;
    } else if (port == kDacDataPort) {
        adapter.dac[adapter.writeEntry * 3 + adapter.writeComponent] = value & 0x3F;
        if (++adapter.writeComponent == 3) {
            adapter.writeComponent = 0;
            adapter.writeEntry = (adapter.writeEntry + 1) % 256;
        }
    }
}

namespace {

Palette RandomPalette(unsigned seed) {
    std::mt19937 random(seed);
    Palette p;
    for (uint8_t& c : p) c = static_cast<uint8_t>(random() % 64);
    return p;
}

class PaletteTest : public ::testing::Test {
  protected:
    void SetUp() override { adapter = FakeAdapter{}; }
    void StartRetraceBookkeeping() {
        adapter.retraceStarts = 0;
        adapter.atRetrace.clear();
        adapter.accessLog.clear();
    }
};

TEST_F(PaletteTest, FadeOutLowersEveryComponentByOnePerRetraceAndSparesEntryZero) {
    adapter.dac = RandomPalette(1);
    adapter.dac[0] = 63;  // entry 0 is bright and must stay so
    adapter.dac[1] = 17;
    adapter.dac[2] = 40;
    Palette start = adapter.dac;
    SavePalette();
    StartRetraceBookkeeping();
    FadeOut();

    ASSERT_EQ(adapter.retraceStarts, 64);
    // Retrace k (0-based) begins with k steps done; the last step's result
    // is the DAC at the end.
    adapter.atRetrace.push_back(adapter.dac);
    for (int step = 0; step <= 64; ++step) {
        const Palette& seen = adapter.atRetrace[step];
        for (int i = 0; i < 768; ++i) {
            int expected = i < 3 ? start[i] : std::max(start[i] - step, 0);
            ASSERT_EQ(seen[i], expected) << "component " << i << " after " << step << " steps";
        }
    }
}

TEST_F(PaletteTest, FadeOutOnABlackPaletteStillTakesSixtyFourRetraces) {
    StartRetraceBookkeeping();
    FadeOut();
    EXPECT_EQ(adapter.retraceStarts, 64);
    EXPECT_EQ(adapter.dac, Palette{});
}

TEST_F(PaletteTest, FadeInRaisesTowardsTheSavedPaletteAndLeavesHigherComponents) {
    Palette saved = RandomPalette(2);
    adapter.dac = saved;
    SavePalette();
    // The palette changes after the save: some components now lie above
    // their saved value, which FadeIn must leave alone.
    Palette start = RandomPalette(3);
    adapter.dac = start;
    StartRetraceBookkeeping();
    FadeIn();

    ASSERT_EQ(adapter.retraceStarts, 64);
    adapter.atRetrace.push_back(adapter.dac);
    for (int step = 0; step <= 64; ++step) {
        for (int i = 0; i < 768; ++i) {
            int expected = start[i] >= saved[i] ? start[i] : std::min(start[i] + step, +saved[i]);
            ASSERT_EQ(adapter.atRetrace[step][i], expected)
                << "component " << i << " after " << step << " steps";
        }
    }
}

TEST_F(PaletteTest, FadeOutThenFadeInRestoresTheSavedPaletteExactly) {
    Palette start = RandomPalette(4);
    start[0] = 5;
    start[767] = 63;
    adapter.dac = start;
    SavePalette();
    FadeOut();
    for (int i = 3; i < 768; ++i) ASSERT_EQ(adapter.dac[i], 0) << i;
    EXPECT_EQ(adapter.dac[0], 5);
    FadeIn();
    EXPECT_EQ(adapter.dac, start);
}

TEST_F(PaletteTest, EntriesAreAddressedAnewForEveryReadAndWrite) {
    StartRetraceBookkeeping();
    uint8_t r = 0, g = 0, b = 0;
    adapter.dac[7 * 3] = 10;
    adapter.dac[7 * 3 + 1] = 20;
    adapter.dac[7 * 3 + 2] = 30;
    ReadDacEntry(7, r, g, b);
    EXPECT_EQ((std::array<int, 3>{r, g, b}), (std::array<int, 3>{10, 20, 30}));
    WriteDacEntry(9, 1, 2, 3);
    EXPECT_EQ(adapter.dac[27], 1);
    EXPECT_EQ(adapter.dac[28], 2);
    EXPECT_EQ(adapter.dac[29], 3);
    std::vector<uint16_t> expected = {kDacReadIndexPort,  kDacDataPort, kDacDataPort, kDacDataPort,
                                      kDacWriteIndexPort, kDacDataPort, kDacDataPort, kDacDataPort};
    EXPECT_EQ(adapter.accessLog, expected);

    // A whole fade step: each of entries 1..255 read and written back with
    // its own index writes, none relying on the DAC's auto-increment.
    StartRetraceBookkeeping();
    FadeOut();
    ASSERT_EQ(adapter.accessLog.size(), 64u * 255u * 8u);
    for (size_t i = 0; i < adapter.accessLog.size(); i += 8) {
        ASSERT_EQ(adapter.accessLog[i], kDacReadIndexPort) << i;
        ASSERT_EQ(adapter.accessLog[i + 4], kDacWriteIndexPort) << i;
    }
}

TEST_F(PaletteTest, WaitRetraceLetsARetraceUnderWayPass) {
    // Reads 0 and 1 are in retrace, 2..4 out, 5 starts the next retrace.
    adapter.phase = 0;
    WaitRetrace();
    EXPECT_EQ(adapter.phase, kCycleReads + 1);
    // From outside a retrace it returns on the first read that sees one.
    adapter.phase = 3;
    WaitRetrace();
    EXPECT_EQ(adapter.phase, kCycleReads + 1);
}

// The saved palette is all zero until the first save; run in a fresh
// process so that no other test's save comes first.
TEST(PaletteDeathTest, FadeInBeforeAnySaveChangesNothing) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            adapter = FakeAdapter{};
            adapter.dac = RandomPalette(5);
            Palette start = adapter.dac;
            FadeIn();
            std::exit(adapter.dac == start && adapter.retraceStarts == 64 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
