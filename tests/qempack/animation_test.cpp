// The animated preview: the install recorded from the installer's own code
// shows what the installer does, in order and at its pace, and the GIF holds
// exactly the recording's pictures for exactly their time.
#include "tools/qempack/animation.h"

#include <gif_lib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tests/qempack/release_fixture.h"
#include "tools/qempack/failure.h"
#include "tools/qempack/install_recording.h"

namespace qempack {
namespace {

namespace fs = std::filesystem;
using qempack_test::DirectoryEntry;
using qempack_test::FileEntry;
using qempack_test::HostSettings;
using qempack_test::ReadFile;
using qempack_test::RunProgram;
using qempack_test::ScratchFolder;
using qempack_test::TreeEntry;
using qempack_test::WordFormEntry;
using qempack_test::WriteFile;
using qempack_test::WriteManifest;

const fs::path kLibDir = QEMPACK_LIB_DIR;
const std::string kQempack = QEMPACK_EXE;

fs::path WriteRelease(const ScratchFolder& folder) {
    WriteFile(folder / "src/a.txt", "alpha\n");
    WriteFile(folder / "src/readme.txt", "read me\r\n");
    WriteFile(folder / "src/b.bin", std::string(70000, 'b'));
    return WriteManifest(folder, HostSettings() + FileEntry("A.TXT", "src/a.txt") +
                                     DirectoryEntry("DOCS") +
                                     WordFormEntry("README.TX_", "src/readme.txt") +
                                     FileEntry("B.BIN", "src/b.bin"));
}

// A release whose install is long on the disk: a big file, whose archive
// copy behind the blank start screen and whose unpacking hold the screen
// still for seconds, and many small files, each a change of the log.
fs::path WriteSlowRelease(const ScratchFolder& folder) {
    WriteFile(folder / "src/big.bin", std::string(1 << 20, 'x'));
    for (int i = 0; i < 1000; ++i) {
        WriteFile(folder / ("src/many/F" + std::to_string(i) + ".TXT"), std::to_string(i));
    }
    return WriteManifest(folder, HostSettings() + FileEntry("BIG.BIN", "src/big.bin") +
                                     TreeEntry("src/many", "name = \"MANY\"\n"));
}

// A destination below a folder: the recording's drive has the folders
// above it, as the user's disk would.
const std::string kDestination = "C:\\GAMES\\QEM";

Recording Record(const fs::path& input, const std::string& destination = kDestination) {
    RecordOptions options;
    options.input = input;
    options.libDir = kLibDir;
    options.destination = destination;
    return RecordInstall(options);
}

std::string Row(const RecordedScreen& screen, int row, int column, int length) {
    std::string text;
    for (int c = column; c < column + length; ++c) {
        text += static_cast<char>(screen.text[static_cast<size_t>((row - 1) * 80 + c - 1) * 2]);
    }
    return text;
}

TEST(Animation, RecordingShowsTheInstallInOrder) {
    ScratchFolder folder;
    const Recording recording = Record(WriteRelease(folder));
    ASSERT_FALSE(recording.screens.empty());

    // The destination grows key by key in the field on row 8, where the
    // editor's fill stands behind the text.
    std::vector<std::string> typed;
    for (const RecordedScreen& screen : recording.screens) {
        std::string field = Row(screen, 8, 37, 43);
        const size_t fill = field.find('\xB0');
        if (Row(screen, 7, 38, 11) != "destination" || fill == std::string::npos) continue;
        field.erase(fill);
        if (typed.empty() || typed.back() != field) typed.push_back(field);
    }
    std::vector<std::string> prefixes;
    for (size_t length = 0; length <= kDestination.size(); ++length) {
        prefixes.push_back(kDestination.substr(0, length));
    }
    EXPECT_EQ(typed, prefixes);

    // Every entry comes into the log window, in the table's order, and the
    // window closes with "done!".
    const std::vector<std::string> lines = {"A.TXT", "DOCS\\", "DOCS\\README.TX_", "DOCS\\B.BIN",
                                            "done!"};
    size_t next = 0;
    for (const RecordedScreen& screen : recording.screens) {
        for (int row = 14; row <= 18 && next < lines.size(); ++row) {
            if (Row(screen, row, 47, static_cast<int>(lines[next].size())) == lines[next] &&
                Row(screen, row, 47 + static_cast<int>(lines[next].size()), 1) == " ") {
                ++next;
            }
        }
    }
    EXPECT_EQ(next, lines.size());

    // Two fades out and two in (around the background screen and around the
    // cleared screen at the end), one step a retrace: the palette changes on
    // four runs of consecutive ticks, each of 63 steps (the brightest
    // component is 63; the 64th step changes nothing), and light grey (42)
    // darkens and comes back one step at a time.
    std::vector<int> runs;
    int darker = 0;
    int lighter = 0;
    uint32_t lastChange = 0;
    for (size_t i = 1; i < recording.screens.size(); ++i) {
        const RecordedScreen& before = recording.screens[i - 1];
        const RecordedScreen& after = recording.screens[i];
        if (before.dac == after.dac) continue;
        if (runs.empty() || after.tick != lastChange + 1) runs.push_back(0);
        ++runs.back();
        lastChange = after.tick;
        darker += after.dac[7 * 3] < before.dac[7 * 3];
        lighter += after.dac[7 * 3] > before.dac[7 * 3];
    }
    EXPECT_EQ(runs, (std::vector<int>{63, 63, 63, 63}));
    EXPECT_EQ(darker, 2 * 42);
    EXPECT_EQ(lighter, 2 * 42);
    // The end: a blank screen in the palette it started with.
    const RecordedScreen& last = recording.screens.back();
    EXPECT_EQ(last.dac, recording.screens.front().dac);
    for (size_t at = 0; at < last.text.size(); at += 2) ASSERT_EQ(last.text[at], ' ') << at;
}

struct DecodedFrame {
    uint64_t start;  // hundredths of a second
    std::vector<uint8_t> rgb;
};

std::vector<DecodedFrame> DecodeGif(const fs::path& path, uint64_t& total) {
    int error = 0;
    GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
    EXPECT_NE(gif, nullptr);
    if (!gif) return {};
    EXPECT_EQ(DGifSlurp(gif), GIF_OK);
    const int width = gif->SWidth;
    std::vector<uint8_t> canvas(static_cast<size_t>(width) * gif->SHeight * 3);
    std::vector<DecodedFrame> frames;
    total = 0;
    for (int i = 0; i < gif->ImageCount; ++i) {
        const SavedImage& image = gif->SavedImages[i];
        GraphicsControlBlock control;
        DGifSavedExtensionToGCB(gif, i, &control);
        const GifImageDesc& d = image.ImageDesc;
        for (int y = 0; y < d.Height; ++y) {
            for (int x = 0; x < d.Width; ++x) {
                const GifColorType c = d.ColorMap->Colors[image.RasterBits[y * d.Width + x]];
                uint8_t* p = &canvas[(static_cast<size_t>(d.Top + y) * width + d.Left + x) * 3];
                p[0] = c.Red;
                p[1] = c.Green;
                p[2] = c.Blue;
            }
        }
        frames.push_back(DecodedFrame{total, canvas});
        EXPECT_GT(control.DelayTime, 0) << "frame " << i;
        total += static_cast<uint64_t>(control.DelayTime);
    }
    DGifCloseFile(gif, &error);
    return frames;
}

// A packed release is recorded from its installer as the stored one is, for
// either method, and its decoding takes time on the recording's clock.
TEST(Animation, PackedReleasesAreRecordedWithTheirDecodingTime) {
    ScratchFolder folder;
    const fs::path stored = WriteRelease(folder);
    const Recording plain = Record(stored);
    std::string text = ReadFile(stored);
    for (const char* method : {"zstd", "deflate"}) {
        SCOPED_TRACE(method);
        const std::string settings = std::string("compression = \"") + method + "\"\n";
        std::string manifest = text;
        if (std::string(method) == "deflate") {
            manifest.replace(manifest.find("\"host\""), 6, "\"dos\"");
        }
        manifest.insert(manifest.find("[[entry]]"), settings);
        const fs::path packed = folder / (std::string(method) + ".toml");
        WriteFile(packed, manifest);
        const fs::path installer = folder / (std::string(method) + ".run");
        const auto built =
            RunProgram({kQempack, "build", "-q", packed.string(), "-o", installer.string()});
        ASSERT_EQ(built.exitCode, 0) << built.err;
        const Recording recording = Record(installer);
        EXPECT_GT(recording.endTick, plain.endTick);
        // The same install to its end: the same last screen.
        EXPECT_TRUE(recording.screens.back().text == plain.screens.back().text);
    }
}

bool ShowsText(const RecordedScreen& screen) {
    for (size_t at = 0; at < screen.text.size(); at += 2) {
        if (screen.text[at] != ' ' && screen.text[at] != 0) return true;
    }
    return false;
}

// At either pace the GIF holds exactly the pictures of ForEachFrame, each
// from its tick; at the real pace those are the install's own times.
TEST(Animation, GifHoldsEveryPictureOfTheRecordingForItsTime) {
    ScratchFolder folder;
    const Recording recording = Record(WriteRelease(folder));
    const splash::Font font = splash::LoadPsfFont();
    for (const Pace pace : {Pace::kReal, Pace::kWatchable}) {
        SCOPED_TRACE(pace == Pace::kReal ? "real time" : "watchable");
        const AnimationSummary summary =
            WriteAnimation(recording, font, folder / "install.gif", pace);
        uint64_t total = 0;
        const std::vector<DecodedFrame> decoded = DecodeGif(folder / "install.gif", total);

        std::vector<AnimationFrame> expected;
        ForEachFrame(recording, font, pace,
                     [&](const AnimationFrame& frame) { expected.push_back(frame); });
        ASSERT_EQ(decoded.size(), expected.size());
        EXPECT_EQ(summary.frames, expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            // Each picture starts when its tick of 1/70 s comes, rounded once.
            EXPECT_EQ(decoded[i].start, CentisecondsAt(expected[i].tick)) << "frame " << i;
            EXPECT_TRUE(decoded[i].rgb == expected[i].rgb) << "frame " << i;
            if (i > 0) {
                EXPECT_FALSE(expected[i].rgb == expected[i - 1].rgb) << "frame " << i;
                EXPECT_GE(expected[i].screen, expected[i - 1].screen) << "frame " << i;
            }
        }
        EXPECT_EQ(total, CentisecondsAt(summary.ticks));
        EXPECT_EQ(summary.centiseconds, total);
        if (pace == Pace::kReal) {
            // The whole lasts as long as the install, 1/70 s a tick, and each
            // screen comes when the install drew it, the blank one of the
            // archive copy first.
            EXPECT_EQ(summary.ticks, recording.endTick);
            EXPECT_EQ(total, (uint64_t{recording.endTick} * 100 + 35) / 70);
            ASSERT_FALSE(expected.empty());
            EXPECT_FALSE(ShowsText(recording.screens[expected[0].screen]));
            for (size_t i = 0; i < expected.size(); ++i) {
                if (i == 0 || expected[i].screen != expected[i - 1].screen) {
                    EXPECT_EQ(expected[i].tick, recording.screens[expected[i].screen].tick)
                        << "frame " << i;
                }
            }
        }
    }
}

// Made to be watched: the animation opens on a drawn screen, holds no still
// screen for over two seconds, keeps what the user sees at its own pace
// and speeds up the disk's waits to kDiskShown in all.
TEST(Animation, WatchablePaceStartsDrawnAndCutsTheWaitsForTheDisk) {
    ScratchFolder folder;
    const Recording recording = Record(WriteSlowRelease(folder));
    const splash::Font font = splash::LoadPsfFont();
    const AnimationSummary summary =
        WriteAnimation(recording, font, folder / "install.gif", Pace::kWatchable);
    uint64_t total = 0;
    const std::vector<DecodedFrame> decoded = DecodeGif(folder / "install.gif", total);
    ASSERT_FALSE(decoded.empty());

    // The first picture is the start-up lines, not the black screen behind
    // which the archive copy is made.
    const std::vector<uint8_t>& first = decoded[0].rgb;
    bool drawn = false;
    for (size_t at = 3; at < first.size() && !drawn; at += 3) {
        drawn = std::memcmp(&first[at], &first[0], 3) != 0;
    }
    EXPECT_TRUE(drawn);

    std::vector<AnimationFrame> frames;
    ForEachFrame(recording, font, Pace::kWatchable,
                 [&](const AnimationFrame& frame) { frames.push_back(frame); });
    ASSERT_EQ(frames.size(), decoded.size());
    size_t firstShown = 0;
    while (!ShowsText(recording.screens[firstShown])) ++firstShown;
    ASSERT_GT(firstShown, 0u);
    // (A picture that shows for less than kShortestFrame gives way to the
    // next.)
    EXPECT_EQ(frames[0].tick, 0u);
    EXPECT_GE(frames[0].screen, firstShown);
    EXPECT_LT(recording.screens[frames[0].screen].tick,
              recording.screens[firstShown].tick + kShortestFrame);

    // GIF players hold a frame of under two hundredths for a tenth; none is
    // that short, and none is longer than two seconds.
    for (size_t i = 0; i < decoded.size(); ++i) {
        const uint64_t until = i + 1 < decoded.size() ? decoded[i + 1].start : total;
        EXPECT_GE(until - decoded[i].start, 2u) << "frame " << i;
        EXPECT_LE(until - decoded[i].start, 200u) << "frame " << i;
    }
    // A screen that stays, its blinking aside, is held two seconds at most
    // (a tick more where a too short picture before it gave way).
    for (size_t i = 0; i < frames.size();) {
        size_t next = i;
        while (next < frames.size() && frames[next].screen == frames[i].screen) ++next;
        const uint32_t until = next < frames.size() ? frames[next].tick : summary.ticks;
        EXPECT_LE(until - frames[i].tick, kLongestHold + 1) << "screen " << frames[i].screen;
        i = next;
    }
    // The unpacking of the big file held the screen for longer than that.
    uint32_t longestStill = 0;
    for (size_t i = firstShown; i + 1 < recording.screens.size(); ++i) {
        longestStill =
            std::max(longestStill, recording.screens[i + 1].tick - recording.screens[i].tick);
    }
    EXPECT_GT(longestStill, 2 * kLongestHold);

    // Every screen the install showed for two ticks or more without waiting
    // for the disk (each typed key, the release panel, the finished screen,
    // the cursor's blink) is in the animation.
    std::vector<bool> shown(recording.screens.size(), false);
    for (const AnimationFrame& frame : frames) shown[frame.screen] = true;
    for (size_t i = firstShown; i + 1 < recording.screens.size(); ++i) {
        const RecordedScreen& screen = recording.screens[i];
        const RecordedScreen& next = recording.screens[i + 1];
        if (next.diskTicks == screen.diskTicks && next.tick - screen.tick >= kShortestFrame) {
            EXPECT_TRUE(shown[i]) << "screen " << i << " at tick " << screen.tick;
        }
    }

    // What the user sees at its own pace takes at most its time; the disk's
    // waits, far longer here, take kDiskShown at most.
    const uint32_t length = recording.endTick - recording.screens[firstShown].tick;
    const uint32_t onDisk = recording.endDiskTicks - recording.screens[firstShown].diskTicks;
    ASSERT_GT(onDisk, kDiskShown * 3 / 2);
    EXPECT_LE(summary.ticks, length - onDisk + kDiskShown + kShortestFrame);
    EXPECT_GE(summary.ticks, kDiskShown / 2);
}

TEST(Animation, RefusedDestinationAndDamagedRecordingsAreNamed) {
    ScratchFolder folder;
    const fs::path manifest = WriteRelease(folder);
    try {
        Record(manifest, "D:\\ELSEWHERE");  // no such drive: the editor opens again
        FAIL() << "recorded";
    } catch (const Failure& e) {
        EXPECT_NE(std::string(e.what()).find("waits for a key after the last one scripted"),
                  std::string::npos)
            << e.what();
    }
    const std::string magic(reinterpret_cast<const char*>(recording_format::kMagic),
                            sizeof recording_format::kMagic);
    auto le32 = [](uint32_t value) {
        std::string bytes;
        for (int i = 0; i < 4; ++i) bytes += static_cast<char>(value >> (8 * i));
        return bytes;
    };
    auto screen = [&](uint32_t tick, uint32_t diskTicks) {
        return "S" + le32(tick) + le32(diskTicks) +
               std::string(recording_format::kScreenRecordBytes - 9, '\0');
    };
    auto end = [&](uint32_t tick, uint32_t diskTicks) {
        return "E" + le32(tick) + le32(diskTicks) + std::string(1, '\0');
    };
    WriteFile(folder / "good.rec", magic + screen(0, 0) + screen(5, 5) + end(9, 7));
    EXPECT_EQ(ReadRecording(folder / "good.rec").endDiskTicks, 7u);
    for (const std::string& bytes : {
             std::string(),
             std::string("not a recording"),
             magic,
             magic + "S",
             // The format before the disk's ticks were counted.
             std::string("QEMREC\x1A\x01", 8) + screen(0, 0).substr(0, 4008) + end(9, 0),
             // More time on the disk than went by, at a screen or at the end.
             magic + screen(0, 0) + screen(5, 6) + end(9, 6),
             magic + screen(0, 0) + screen(5, 5) + end(9, 10),
             magic + screen(0, 0) + screen(5, 5) + end(9, 4),
         }) {
        WriteFile(folder / "bad.rec", bytes);
        EXPECT_THROW(ReadRecording(folder / "bad.rec"), Failure) << bytes.size();
    }
}

// A tree's link: its line comes as a file's does, its folder as the disk has
// it, and the run goes on to
// its end, where the recording's platform makes the link.
TEST(Animation, ALinkShowsLikeAFileAndTheRecordingRunsToTheEnd) {
    ScratchFolder folder;
    WriteFile(folder / "dist/libexec/tool", "echo tool\n");
    fs::create_directories(folder / "dist/bin");
    fs::create_symlink("../libexec/tool", folder / "dist/bin/tool");
    const Recording recording = Record(WriteManifest(folder, HostSettings() + TreeEntry("dist")));
    bool linkLine = false;
    bool done = false;
    for (const RecordedScreen& screen : recording.screens) {
        for (int row = 14; row <= 18; ++row) {
            linkLine = linkLine || Row(screen, row, 47, 9) == "bin\\tool ";
            done = done || Row(screen, row, 47, 5) == "done!";
        }
    }
    EXPECT_TRUE(linkLine);
    EXPECT_TRUE(done);
}

// From the manifest or from the installer built from it, the same GIF.
TEST(Animation, ProgramAnimatesAManifestAndItsInstallerAlike) {
    ScratchFolder folder;
    const fs::path manifest = WriteRelease(folder);
    const std::string installer = (folder / "i.run").string();
    ASSERT_EQ(RunProgram({kQempack, "build", manifest.string(), "-o", installer}).exitCode, 0);
    const auto fromManifest = RunProgram({kQempack, "preview", "--animate", manifest.string(), "-o",
                                          (folder / "m.gif").string(), "-v"});
    ASSERT_EQ(fromManifest.exitCode, 0) << fromManifest.err;
    EXPECT_NE(fromManifest.out.find(" frames, "), std::string::npos) << fromManifest.out;
    const auto fromInstaller = RunProgram(
        {kQempack, "preview", "--animate", installer, "-o", (folder / "i.gif").string()});
    ASSERT_EQ(fromInstaller.exitCode, 0) << fromInstaller.err;
    const std::string gif = ReadFile(folder / "m.gif");
    EXPECT_TRUE(gif.starts_with("GIF89a"));
    EXPECT_EQ(gif, ReadFile(folder / "i.gif"));

    // --real-time keeps the install's own length, the blank start included.
    const auto realTime = RunProgram({kQempack, "preview", "--animate", installer, "-o",
                                      (folder / "r.gif").string(), "-v", "--real-time"});
    ASSERT_EQ(realTime.exitCode, 0) << realTime.err;
    auto lengths = [](const std::string& said) {
        const size_t frames = said.find(" frames, ");
        const size_t install = said.find(" of an install of ");
        if (frames == std::string::npos || install == std::string::npos) return std::string();
        return said.substr(frames + 9, said.find(' ', frames + 9) - frames - 9) + " " +
               said.substr(install + 18, said.find(' ', install + 18) - install - 18);
    };
    const std::string real = lengths(realTime.out);
    ASSERT_FALSE(real.empty()) << realTime.out;
    EXPECT_EQ(real.substr(0, real.find(' ')), real.substr(real.find(' ') + 1)) << realTime.out;
    const std::string watchable = lengths(fromManifest.out);
    ASSERT_FALSE(watchable.empty()) << fromManifest.out;
    EXPECT_NE(watchable.substr(0, watchable.find(' ')), real.substr(0, real.find(' ')))
        << fromManifest.out;
    EXPECT_NE(ReadFile(folder / "r.gif"), gif);
}

}  // namespace
}  // namespace qempack
