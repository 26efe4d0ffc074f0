// SIGTERM, SIGHUP and SIGQUIT at every stage of a run: during a palette
// fade, in the destination editor, at the release panel, while a file is
// being copied and while the viewer runs. The installer must die of the
// signal (a shell then reports 128 + its number), give the terminal back
// its modes, its normal screen and its cursor, and leave everything it had
// written whole, but for the one file being copied, which holds a prefix of
// its bytes. A viewer that holds the terminal gets the signal as well.
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "tests/hardening/release_kit.h"

namespace hardening {
namespace {

enum class Stage { kFade, kEditor, kPanel, kExtraction, kViewer };

const char* StageName(Stage stage) {
    switch (stage) {
        case Stage::kFade:
            return "DuringAFade";
        case Stage::kEditor:
            return "InTheEditor";
        case Stage::kPanel:
            return "AtTheReleasePanel";
        case Stage::kExtraction:
            return "WhileAFileIsCopied";
        case Stage::kViewer:
            return "WhileTheViewerRuns";
    }
    return "";
}

void PrintTo(Stage stage, std::ostream* out) {
    *out << StageName(stage);
}

// The stage, the signal, and whether the terminal answers palette queries
// (the palette tier, whose palette must come back too).
using SignalCase = std::tuple<Stage, int, bool>;

// A viewer that waits. Here the installer leads the terminal's session, so
// the kernel hangs up on the viewer the moment the installer dies; run from
// a shell, nobody would. The viewer ignores that hang-up to stand for one
// run from a shell, unless a hang-up is the very signal under test.
std::string HeldViewer(const fs::path& mark, int signal) {
    std::string script = ViewerScript(mark.string(), true);
    if (signal != SIGHUP) script.insert(script.find('\n') + 1, "trap '' HUP\n");
    return script;
}

// Gone or a zombie waiting for its new parent, within a few seconds.
bool ProcessGone(int pid) {
    for (int tries = 0; tries < 300; ++tries) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (!std::getline(stat, line)) return true;
        const size_t close = line.rfind(')');
        if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z')
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

class Signals : public testing::TestWithParam<SignalCase> {};

// Large enough that copying it, slowed down, takes a good second.
constexpr size_t kBigSize = 2 << 20;

TEST_P(Signals, RestoreTheTerminalAndDamageNothingWritten) {
    const auto [stage, signal, palette] = GetParam();
    Scratch scratch;
    const fs::path start = scratch / "start";
    const fs::path dest = start / "DEST";
    fs::create_directories(start);
    const fs::path mark = scratch / "viewer-ran";
    const std::vector<Entry> entries = {{Entry::kFile, "FIRST.TXT", Pattern(3000, 1)},
                                        {Entry::kFile, "BIG.DAT", Pattern(kBigSize, 2)},
                                        {Entry::kFile, "LAST.TXT", Pattern(100, 3)},
                                        {Entry::kFile, "VIEW.SH", HeldViewer(mark, signal)}};
    const Release release = BuildRelease(scratch / "build", entries);

    InstallerRun run(release, {.startDir = start, .paceWritesTo = "/BIG.DAT", .palette = palette});
    qemtest::PtyProgram& program = run.program();
    switch (stage) {
        case Stage::kFade:
            // The fade out starts as this line shows and takes some 64
            // frames at 70 Hz.
            ASSERT_TRUE(program.WaitForText("file allocation index read...", kStage)) << run.Dump();
            program.Pump(qemtest::Millis{150});
            ASSERT_FALSE(program.screen().Contains("destination")) << "the fade was over";
            break;
        case Stage::kEditor:
            ASSERT_TRUE(run.AtEditor()) << run.Dump();
            program.Send("PART");
            program.Pump(qemtest::Millis{100});
            break;
        case Stage::kPanel:
            ASSERT_TRUE(run.Destination("DEST")) << run.Dump();
            break;
        case Stage::kExtraction:
            ASSERT_TRUE(run.Destination("DEST")) << run.Dump();
            run.Key(" ");
            ASSERT_TRUE(program.WaitForText("BIG.DAT", kStage)) << run.Dump();
            program.Pump(qemtest::Millis{200});
            break;
        case Stage::kViewer:
            ASSERT_TRUE(run.Destination("DEST")) << run.Dump();
            run.Key(" ");
            ASSERT_TRUE(run.AtDone()) << run.Dump();
            run.Key(" ");
            ASSERT_TRUE(program.WaitForText("the viewer is running", kStage)) << run.Dump();
            break;
    }
    if (palette && stage != Stage::kFade) {
        // Set for the screen, and the terminal's own again while it is lent.
        EXPECT_EQ(program.PaletteAsBefore(), stage == Stage::kViewer);
    }
    program.Signal(signal);
    const qemtest::ExitStatus status = run.End();
    EXPECT_TRUE(status.Signalled(signal)) << status.Describe() << "\n" << run.Dump();
    EXPECT_EQ(run.TerminalProblems(), "") << run.Dump();
    EXPECT_EQ(run.Report(), "");

    const fs::path archive = start / "TEMPINST.QEM";
    switch (stage) {
        case Stage::kFade:
        case Stage::kEditor:
        case Stage::kPanel:
            EXPECT_TRUE(ReadBytes(archive) == release.payload);
            EXPECT_TRUE(TreeOf(dest).empty());
            break;
        case Stage::kExtraction: {
            EXPECT_TRUE(ReadBytes(archive) == release.payload);
            EXPECT_TRUE(ReadBytes(dest / "FIRST.TXT") == entries[0].content);
            const std::string partial = ReadBytes(dest / "BIG.DAT");
            EXPECT_LT(partial.size(), kBigSize) << "the copy was over";
            EXPECT_TRUE(entries[1].content.compare(0, partial.size(), partial) == 0);
            EXPECT_FALSE(fs::exists(dest / "LAST.TXT"));
            break;
        }
        case Stage::kViewer:
            EXPECT_FALSE(fs::exists(archive));
            EXPECT_EQ(TreeOf(dest), InstalledTree(entries));
            ASSERT_TRUE(fs::exists(mark));
            // The viewer got the signal too and is gone, not left behind
            // on the user's terminal.
            EXPECT_TRUE(ProcessGone(std::stoi(ReadBytes(mark)))) << "the viewer still runs";
            break;
    }
}

INSTANTIATE_TEST_SUITE_P(Installer, Signals,
                         testing::Combine(testing::Values(Stage::kFade, Stage::kEditor,
                                                          Stage::kPanel, Stage::kExtraction,
                                                          Stage::kViewer),
                                          testing::Values(SIGTERM, SIGHUP, SIGQUIT),
                                          testing::Bool()),
                         [](const testing::TestParamInfo<SignalCase>& param) {
                             return std::string(StageName(std::get<0>(param.param))) + "_" +
                                    sigabbrev_np(std::get<1>(param.param)) +
                                    (std::get<2>(param.param) ? "_Palette" : "");
                         });

}  // namespace
}  // namespace hardening
