// qem-screenshot, the command that draws a screen dump or a splash screen.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/package/splash_test_util.h"

namespace fs = std::filesystem;

namespace {

// The arguments go to the shell as they stand, so the caller quotes its paths. The output is
// replaced, not added to, and includes standard error. The result is the exit code, or -1 if the
// command could not be started or was ended by a signal.
int RunCommand(const std::string& arguments, std::string& output) {
    output.clear();
    FILE* pipe = popen((std::string(QEM_SCREENSHOT) + " " + arguments + " 2>&1").c_str(), "r");
    if (!pipe) return -1;
    char block[1024];
    size_t got;
    while ((got = std::fread(block, 1, sizeof block, pipe)) > 0) output.append(block, got);
    int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

fs::path Scratch() {
    return splash_test::ScratchDir("screens");
}

// The temporary stream closes the file before the function returns, so a command run next sees all
// the bytes.
void Write(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
}

// Compares the eight signature bytes only, not the image. A missing or short file leaves zeros in
// the buffer and gives false.
bool IsPng(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    char start[8] = {};
    in.read(start, 8);
    return std::string(start, 8) == "\x89PNG\r\n\x1a\n";
}

TEST(Screenshot, DrawsAScreenDump) {
    fs::path dir = Scratch();
    splash::Screen screen = splash_test::Blank();
    // The splash layout wants this cell blank. Without --splash the command must draw it all the
    // same.
    splash_test::Put(screen, 8, 40, 0xB0, 0x04);  // a dump may hold anything
    Write(dir / "dump.bin", std::vector<uint8_t>(screen.begin(), screen.end()));
    // Removes a picture from an earlier run, so the check below can only pass on one drawn now.
    fs::remove(dir / "dump.png");
    std::string output;
    EXPECT_EQ(
        RunCommand("'" + (dir / "dump.bin").string() + "' '" + (dir / "dump.png").string() + "'",
                   output),
        0)
        << output;
    EXPECT_TRUE(IsPng(dir / "dump.png"));

    // 256 colours of three bytes each; with all of them zero the palette is black throughout.
    std::vector<uint8_t> dac(768, 0);
    Write(dir / "dac.bin", dac);
    EXPECT_EQ(
        RunCommand("--dac '" + (dir / "dac.bin").string() + "' '" + (dir / "dump.bin").string() +
                       "' '" + (dir / "dark.png").string() + "'",
                   output),
        0)
        << output;
    EXPECT_TRUE(IsPng(dir / "dark.png"));
}

TEST(Screenshot, DrawsTheSampleSplashAsTheInstallerShowsIt) {
    // No command is run here: the picture must already exist from the build.
    fs::path background = fs::path(QEM_SAMPLE_DIR) / "screens" / "background.png";
    EXPECT_TRUE(IsPng(background)) << "the build draws " << background;
}

TEST(Screenshot, RefusesBadInputWithAMessage) {
    fs::path dir = Scratch();
    // One byte short of 80 * 25 * 2 = 4000. The same file serves below as a DAC dump of the wrong
    // size.
    Write(dir / "short.bin", std::vector<uint8_t>(3999, ' '));
    splash::Screen covered = splash_test::Blank();
    // This cell belongs to the log window, so the file is a valid dump but a bad splash.
    splash_test::Put(covered, 14, 47, 'x', 0x07);
    Write(dir / "covered.bin", std::vector<uint8_t>(covered.begin(), covered.end()));
    struct Bad {
        std::string arguments;
        std::string message;
    };
    // The leading blank separates this path from the input path before it.
    const std::string out = " '" + (dir / "bad.png").string() + "'";
    // Each case has one thing wrong. The DAC case uses covered.bin without --splash, so its drawn
    // cell is no obstacle and only the size of the palette is at fault. For the missing file just
    // its name is expected, not the wording.
    const Bad bad[] = {
        {"'" + (dir / "short.bin").string() + "'" + out,
         "short.bin: a screen dump must hold exactly 4000 bytes (80x25 cells), this one holds "
         "3999"},
        {"--splash '" + (dir / "covered.bin").string() + "'" + out,
         "covered.bin: row 14, column 47: must be blank (release panel and log window)"},
        {"--dac '" + (dir / "short.bin").string() + "' '" + (dir / "covered.bin").string() + "'" +
             out,
         "a DAC dump must hold 768 bytes, this one holds 3999"},
        {"'" + (dir / "missing.bin").string() + "'" + out, "missing.bin"},
    };
    for (const Bad& b : bad) {
        std::string output;
        EXPECT_EQ(RunCommand(b.arguments, output), 1) << output;
        EXPECT_NE(output.find(b.message), std::string::npos) << output;
        // A refused input must leave no picture behind, not even a partial one. All cases share
        // this output name.
        EXPECT_FALSE(fs::exists(dir / "bad.png"));
    }
}

}  // namespace
