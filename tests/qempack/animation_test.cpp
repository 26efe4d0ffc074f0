// The animated preview: the install recorded from the installer's own code
// shows what the installer does, in order and at its pace, and the GIF holds
// exactly the recording's pictures for exactly their time.
#include "tools/qempack/animation.h"

#include <gif_lib.h>
#include <gtest/gtest.h>

#include <algorithm>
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

TEST(Animation, GifHoldsEveryPictureOfTheRecordingForItsTime) {
    ScratchFolder folder;
    const Recording recording = Record(WriteRelease(folder));
    const splash::Font font = splash::LoadPsfFont();
    const AnimationSummary summary = WriteAnimation(recording, font, folder / "install.gif");
    uint64_t total = 0;
    const std::vector<DecodedFrame> decoded = DecodeGif(folder / "install.gif", total);

    std::vector<AnimationFrame> expected;
    ForEachFrame(recording, font, [&](const AnimationFrame& frame) { expected.push_back(frame); });
    ASSERT_EQ(decoded.size(), expected.size());
    EXPECT_EQ(summary.frames, expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        // Each picture starts when its tick of 1/70 s comes, rounded once.
        EXPECT_EQ(decoded[i].start, CentisecondsAt(expected[i].tick)) << "frame " << i;
        EXPECT_TRUE(decoded[i].rgb == expected[i].rgb) << "frame " << i;
        if (i > 0) {
            EXPECT_FALSE(expected[i].rgb == expected[i - 1].rgb) << "frame " << i;
        }
    }
    // The whole lasts as long as the install: 1/70 s a tick.
    EXPECT_EQ(total, CentisecondsAt(recording.endTick));
    EXPECT_EQ(summary.centiseconds, total);
    EXPECT_EQ(total, (uint64_t{recording.endTick} * 100 + 35) / 70);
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
    for (const std::string& bytes :
         {std::string(), std::string("QEMREC\x1A\x01", 8), std::string("QEMREC\x1A\x01S", 9),
          std::string("not a recording")}) {
        WriteFile(folder / "bad.rec", bytes);
        EXPECT_THROW(ReadRecording(folder / "bad.rec"), Failure) << bytes.size();
    }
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
}

}  // namespace
}  // namespace qempack
