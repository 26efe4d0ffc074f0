// The VGA model through the ports, as the palette code drives a real DAC.
#include "platform/terminal/vga_model.h"

#include <gtest/gtest.h>

#include "platform/host/console_screen.h"
#include "platform/host/host_console.h"
#include "platform/ports.h"

namespace {

class DacTest : public testing::Test {
  protected:
    void SetUp() override { StartConsoleHeadless(); }

    static void Write(uint8_t entry, uint8_t r, uint8_t g, uint8_t b) {
        PortOut(kDacWriteIndexPort, entry);
        PortOut(kDacDataPort, r);
        PortOut(kDacDataPort, g);
        PortOut(kDacDataPort, b);
    }
};

TEST_F(DacTest, StartsWithTheMode3Palette) {
    struct Case {
        uint8_t entry, r, g, b;
    } cases[] = {
        {0, 0, 0, 0},     {1, 0, 0, 42},    {6, 42, 42, 0},   {7, 42, 42, 42}, {20, 42, 21, 0},
        {56, 21, 21, 21}, {60, 63, 21, 21}, {63, 63, 63, 63}, {64, 0, 0, 0},   {255, 0, 0, 0},
    };
    for (const Case& c : cases) {
        PortOut(kDacReadIndexPort, c.entry);
        EXPECT_EQ(PortIn(kDacDataPort), c.r) << int(c.entry);
        EXPECT_EQ(PortIn(kDacDataPort), c.g) << int(c.entry);
        EXPECT_EQ(PortIn(kDacDataPort), c.b) << int(c.entry);
    }
}

TEST_F(DacTest, IndexesStepOnAfterEachThirdComponentAndWrapAround) {
    Write(254, 1, 2, 3);
    // Without setting the index again, the next three go to entry 255,
    // then entry 0.
    for (int v = 4; v <= 9; ++v) PortOut(kDacDataPort, static_cast<uint8_t>(v));
    EXPECT_EQ(PortIn(kDacWriteIndexPort), 1);
    PortOut(kDacReadIndexPort, 254);
    const uint8_t expected[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    for (uint8_t v : expected) EXPECT_EQ(PortIn(kDacDataPort), v);
    // Reading also ran on to entry 1, which still has its own colour.
    EXPECT_EQ(PortIn(kDacDataPort), 0);
    EXPECT_EQ(PortIn(kDacDataPort), 0);
    EXPECT_EQ(PortIn(kDacDataPort), 42);
}

TEST_F(DacTest, ComponentsAreSixBitsAndAnEntryChangesOnlyWithItsThirdComponent) {
    PortOut(kDacWriteIndexPort, 9);
    PortOut(kDacDataPort, 0xFF);
    PortOut(kDacDataPort, 0x40);
    // Two of three written: entry 9 is still its light blue (0, 0, 63).
    VgaState& vga = ConsoleVga();
    EXPECT_EQ(vga.dac[9][0], 0);
    PortOut(kDacDataPort, 0x41);
    EXPECT_EQ(vga.dac[9][0], 63);
    EXPECT_EQ(vga.dac[9][1], 0);
    EXPECT_EQ(vga.dac[9][2], 1);
    // Setting an index starts again at red.
    PortOut(kDacWriteIndexPort, 9);
    PortOut(kDacDataPort, 5);
    PortOut(kDacWriteIndexPort, 9);
    for (int v = 10; v <= 12; ++v) PortOut(kDacDataPort, static_cast<uint8_t>(v));
    EXPECT_EQ(vga.dac[9][0], 10);
    EXPECT_EQ(vga.dac[9][2], 12);
    PortOut(kDacReadIndexPort, 9);
    EXPECT_EQ(PortIn(kDacDataPort), 10);
    PortOut(kDacReadIndexPort, 9);  // and for reading
    EXPECT_EQ(PortIn(kDacDataPort), 10);
}

TEST_F(DacTest, StateRegisterTellsWhichIndexWasSetLast) {
    PortOut(kDacReadIndexPort, 3);
    EXPECT_EQ(PortIn(kDacReadIndexPort), 3);
    PortOut(kDacWriteIndexPort, 3);
    EXPECT_EQ(PortIn(kDacReadIndexPort), 0);
    EXPECT_EQ(PortIn(0x3C0), 0xFF);  // a port no one answers
}

TEST(RetraceClock, OnForTheStartOfEachFrameAndEdgesComeInOrder) {
    EXPECT_TRUE(InRetrace(0));
    EXPECT_TRUE(InRetrace(kRetraceNanos - 1));
    EXPECT_FALSE(InRetrace(kRetraceNanos));
    EXPECT_FALSE(InRetrace(kFrameNanos - 1));
    EXPECT_TRUE(InRetrace(kFrameNanos * 1000 + 5));
    EXPECT_EQ(NextRetraceEdge(0), kRetraceNanos);
    EXPECT_EQ(NextRetraceEdge(kRetraceNanos), kFrameNanos);
    EXPECT_EQ(NextRetraceEdge(kFrameNanos * 7 + 3), kFrameNanos * 7 + kRetraceNanos);
    EXPECT_EQ(NextRetraceEdge(kFrameNanos * 8 - 1), kFrameNanos * 8);
    // About 70 frames a second.
    EXPECT_EQ(1000000000ull / kFrameNanos, 70u);
}

}  // namespace
