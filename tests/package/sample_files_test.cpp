// The sample release's files: their sizes, the module as a player sees it,
// the description's three forms agreeing with each other, the generators
// giving the same bytes every time, and the installer carrying them all.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/package/splash_test_util.h"
#include "tools/splash/ansi_art.h"

namespace fs = std::filesystem;

namespace {

// The build must define QEM_SAMPLE_DIR as a string. The tests only read below this path; generated
// and damaged copies go into a ScratchDir, so the sample files stay as the build left them.
const fs::path kFiles = fs::path(QEM_SAMPLE_DIR) / "files";

// Binary mode keeps CR LF pairs and zero bytes as they are on disk. A file that cannot be opened
// gives an empty vector and no error, so a caller has to check the size before it indexes into the
// result.
std::vector<uint8_t> Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string ReadText(const fs::path& path) {
    std::vector<uint8_t> bytes = Read(path);
    return {bytes.begin(), bytes.end()};
}

// Runs a command line (no user input in it) and gives its output and status.
std::string RunCommand(const std::string& command, int& status) {
    // The command goes through the shell with standard error folded into standard output, so
    // messages printed to either one land in the returned text.
    std::string output;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) {
        status = -1;
        return output;
    }
    char block[4096];
    // Appending by count keeps zero bytes in the output. Reading up to end of file before pclose
    // matters: a child with much to say would otherwise block on a full pipe, or be cut off, while
    // we wait for it.
    size_t got;
    while ((got = std::fread(block, 1, sizeof block, pipe)) > 0) output.append(block, got);
    int raw = pclose(pipe);
    // The wait status holds more than the exit code: a plain exit with 1 arrives as 0x0100. A
    // command ended by a signal, or a failed pclose, has no exit code and is given as -1, which no
    // real exit code equals.
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return output;
}

// Single quotes make the shell take blanks and dollar signs in the path literally. The path itself
// must not contain a single quote, which would end the quoting early.
std::string Quoted(const fs::path& path) {
    return "'" + path.string() + "'";
}

using splash_test::ScratchDir;

TEST(SampleFiles, HaveTheSizesOfTheFileTable) {
    const std::pair<const char*, uintmax_t> files[] = {
        {"QEM-XM01.XM", 253559}, {"QEM-INFO.EXE", 17934}, {"FILE_ID.ANS", 586},
        {"FILE_ID.DIZ", 557},    {"FILE_ID.PCB", 662},
    };
    // The sum is checked apart from the table so that an edit to one size must be matched here:
    // 253559 + 17934 + 586 + 557 + 662 = 273298. The installer test expects the same total for its
    // payload.
    uintmax_t total = 0;
    for (const auto& [name, size] : files) {
        EXPECT_EQ(fs::file_size(kFiles / name), size) << name;
        total += size;
    }
    EXPECT_EQ(total, 273298u);
}

TEST(SampleFiles, TheViewerFitsAndItsPaddingIsZeros) {
    std::vector<uint8_t> program = Read(QEM_INFO_PROGRAM);
    std::vector<uint8_t> shipped = Read(kFiles / "QEM-INFO.EXE");
    // Both size checks are fatal because the comparison below takes no end for the shipped file:
    // it reads program.size() bytes from it, and a shorter file would be read past its end.
    ASSERT_LE(program.size(), 17934u);
    ASSERT_EQ(shipped.size(), 17934u);
    EXPECT_TRUE(std::equal(program.begin(), program.end(), shipped.begin()));
    // The shipped file is the built program followed by zeros up to 17934 bytes; a program of
    // 17000 bytes would leave 934 of them. A program that fills the file exactly leaves an empty
    // range, for which all_of is true.
    EXPECT_TRUE(std::all_of(shipped.begin() + static_cast<long>(program.size()), shipped.end(),
                            [](uint8_t b) { return b == 0; }));
    const uint8_t elf[4] = {0x7F, 'E', 'L', 'F'};
    EXPECT_TRUE(std::equal(elf, elf + 4, shipped.begin()));
}

TEST(SampleModule, IsAnExtendedModuleThePlayerLoads) {
    std::vector<uint8_t> module = Read(kFiles / "QEM-XM01.XM");
    // Fatal, since the checks below index up to byte 59 and would read outside a shorter file.
    ASSERT_GE(module.size(), 80u);
    EXPECT_EQ(std::string(module.begin(), module.begin() + 17), "Extended Module: ");
    EXPECT_EQ(module[37], 0x1A);
    // The low byte comes first, and the shift binds tighter than the OR: bytes 04h 01h give 0x04 |
    // 0x0100 = 0x0104.
    EXPECT_EQ(module[58] | module[59] << 8, 0x0104);  // format version

    int status = 0;
    std::string output =
        RunCommand(std::string(QEM_XMP) + " --load-only " + Quoted(kFiles / "QEM-XM01.XM"), status);
    EXPECT_EQ(status, 0) << output;
    // The player reports a failed load only in its messages.
    EXPECT_EQ(output.find("xmp: "), std::string::npos) << output;
    // The blanks are part of what is searched for, as the player lines up its colons. The one
    // after the 8 keeps a channel count such as 80 from matching.
    for (const char* line : {"Module name  : slow embers", "Channels     : 8 ", "Instruments  : 7",
                             "Samples      : 7", "Duration     : 1min17s"}) {
        EXPECT_NE(output.find(line), std::string::npos) << line << "\n" << output;
    }
}

TEST(SampleModule, ThePlayerCheckCatchesABrokenModule) {
    // The check above is only worth something if a bad module fails it.
    fs::path dir = ScratchDir("broken-module");
    std::vector<uint8_t> module = Read(kFiles / "QEM-XM01.XM");
    // The first 3000 bytes stay unchanged, so the header text and version still look right and the
    // player has to notice the missing data itself.
    module.resize(3000);
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the player opens the file.
    std::ofstream(dir / "cut.xm", std::ios::binary)
        .write(reinterpret_cast<const char*>(module.data()), static_cast<long>(module.size()));
    int status = 0;
    std::string output =
        RunCommand(std::string(QEM_XMP) + " --load-only " + Quoted(dir / "cut.xm"), status);
    EXPECT_NE(output.find("xmp: "), std::string::npos) << output;
}

TEST(SampleModule, PlaysAsMusicNotSilence) {
    fs::path dir = ScratchDir("played");
    fs::path raw = dir / "first-seconds.raw";
    int status = 0;
    // A player that hangs is ended after 60 seconds; timeout then exits with a nonzero status and
    // the assertion below stops the test.
    std::string output = RunCommand("timeout 60 " + std::string(QEM_XMP) + " --quiet --time 3 -o " +
                                        Quoted(raw) + " " + Quoted(kFiles / "QEM-XM01.XM"),
                                    status);
    ASSERT_EQ(status, 0) << output;
    std::vector<uint8_t> bytes = Read(raw);
    // 16-bit stereo at 44100 Hz.
    ASSERT_GE(bytes.size(), 2u * 44100 * 4);
    double sum = 0;
    int peak = 0;
    size_t samples = bytes.size() / 2;
    for (size_t i = 0; i < samples; ++i) {
        // The low byte comes first. The cast to 16 bits restores the sign: FFh FFh is 65535 as an
        // int and -1 after it.
        int v = static_cast<int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
        // The sum is kept in a double because a single square can reach 32768 * 32768, about half
        // the range of an int, and many thousands are added.
        sum += static_cast<double>(v) * v;
        peak = std::max(peak, std::abs(v));
    }
    double rms = std::sqrt(sum / static_cast<double>(samples));
    EXPECT_GT(rms, 500.0);
    // The absolute value is taken as an int, so -32768 becomes 32768 and fails here just as 32767
    // does.
    EXPECT_LT(peak, 32767) << "clipped";
}

TEST(SampleFiles, GeneratorsGiveTheSameBytesEveryTime) {
    fs::path dir = ScratchDir("generated");
    int status = 0;
    std::string output = RunCommand(Quoted(QEM_MAKE_XM) + " " + Quoted(dir / "again.xm"), status);
    ASSERT_EQ(status, 0) << output;
    EXPECT_EQ(Read(dir / "again.xm"), Read(kFiles / "QEM-XM01.XM"));
    // The second argument is a directory; the generator puts all three forms there under the names
    // they ship with.
    output = RunCommand(
        Quoted(QEM_MAKE_DESCRIPTION) + " " + Quoted(QEM_DESCRIPTION_SOURCE) + " " + Quoted(dir),
        status);
    ASSERT_EQ(status, 0) << output;
    for (const char* name : {"FILE_ID.DIZ", "FILE_ID.ANS", "FILE_ID.PCB"})
        EXPECT_EQ(Read(dir / name), Read(kFiles / name)) << name;
}

TEST(SampleFiles, TheDescriptionGeneratorRefusesWhatItCannotMake) {
    fs::path dir = ScratchDir("bad-description");
    struct Bad {
        const char* source;
        const char* message;
    };
    // "short" is 5 characters plus CR LF, hence 7 bytes. In the second source the colour code
    // takes no columns and the digits make 46. The last three sources are also far from 557 bytes,
    // yet the message about the line has to appear.
    const Bad bad[] = {
        {"short\n", "FILE_ID.DIZ would be 7 bytes, not 557"},
        {"{0E}"
         "0123456789012345678901234567890123456789012345\n",
         "line 1 is 46 columns wide, over 45"},
        {"a {1} b\n", "line 1: a colour is {XY}"},
        {"\xe2\x82\xac uro\n", "line 1: a character that code page 437 does not have"},
    };
    for (const Bad& b : bad) {
        // Opening the stream empties the file, so each turn starts from its own source alone; the
        // temporary closes it before the generator runs.
        std::ofstream(dir / "source.txt", std::ios::binary) << b.source;
        int status = 0;
        std::string output = RunCommand(
            Quoted(QEM_MAKE_DESCRIPTION) + " " + Quoted(dir / "source.txt") + " " + Quoted(dir),
            status);
        EXPECT_EQ(status, 1) << output;
        EXPECT_NE(output.find(b.message), std::string::npos) << output;
    }
}

// One character cell as it appears on the screen: the attribute has the background in the high
// four bits and the foreground in the low four. ShownLines holds these by row, then by column,
// both counted from 0.
struct Shown {
    char glyph;
    int attribute;
};
using ShownLines = std::vector<std::vector<Shown>>;

ShownLines FromPcb(const std::string& pcb) {
    // Starting with one line keeps back() valid from the first character on. Text with n line
    // feeds therefore gives n + 1 lines, the last one empty if nothing but codes follows the final
    // line feed.
    ShownLines lines(1);
    int attribute = 0x07;
    // The loop header does not advance i; each branch must move it past what it has read, or the
    // loop would never end.
    for (size_t i = 0; i < pcb.size();) {
        if (pcb.compare(i, 5, "@CLS@") == 0) {
            i += 5;
        } else if (pcb.compare(i, 2, "@X") == 0) {
            // Two hex digits follow the code, so "@X0E" sets 14. The colour holds until the next
            // code, across line ends too. Text without hex digits there makes stoi throw, which
            // fails the test.
            attribute = std::stoi(pcb.substr(i + 2, 2), nullptr, 16);
            i += 4;
        } else if (pcb[i] == '\r') {
            ++i;
        } else if (pcb[i] == '\n') {
            lines.emplace_back();
            ++i;
        } else {
            lines.back().push_back({pcb[i++], attribute});
        }
    }
    return lines;
}

ShownLines FromAns(const std::string& ans, size_t rows) {
    // Two bytes for each cell, character then attribute. The canvas has 50 rows, so rows must not
    // exceed 50 or the copy below would read past the buffer.
    std::vector<uint8_t> cells(80 * 50 * 2);
    ansi_art::Canvas canvas{cells.data(), 80, 50};
    ansi_art::Decode(reinterpret_cast<const uint8_t*>(ans.data()), ans.size(), canvas);
    ShownLines lines(rows);
    for (size_t row = 0; row < rows; ++row) {
        for (size_t column = 0; column < 80; ++column) {
            // With zero-based positions, row 1 and column 2 give (80 + 2) * 2 = 164. Rows from
            // here always have 80 cells, while FromPcb yields only the characters present, so the
            // callers compare trimmed text.
            size_t at = (row * 80 + column) * 2;
            lines[row].push_back({static_cast<char>(cells[at]), cells[at + 1]});
        }
    }
    return lines;
}

std::string TrimmedText(const std::vector<Shown>& line) {
    std::string text;
    for (const Shown& s : line) text += s.glyph;
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

TEST(SampleDescription, ThreeFormsOfOneText) {
    std::string diz = ReadText(kFiles / "FILE_ID.DIZ");
    std::string ans = ReadText(kFiles / "FILE_ID.ANS");
    std::string pcb = ReadText(kFiles / "FILE_ID.PCB");

    // The plain text: DOS lines of at most 45 columns, no codes of any kind.
    std::vector<std::string> dizLines;
    size_t at = 0;
    while (at < diz.size()) {
        size_t end = diz.find("\r\n", at);
        // Fatal because npos + 2 wraps round to 1: without the stop, the loop would start again
        // near the beginning and never finish.
        ASSERT_NE(end, std::string::npos) << "every line ends in CR LF";
        dizLines.push_back(diz.substr(at, end - at));
        at = end + 2;
    }
    ASSERT_GE(dizLines.size(), 8u);
    for (const std::string& line : dizLines) {
        EXPECT_LE(line.size(), 45u) << line;
        EXPECT_EQ(line.find('\x1b'), std::string::npos);
        EXPECT_EQ(line.find("@X"), std::string::npos);
        EXPECT_EQ(line.find('\t'), std::string::npos);
    }
    EXPECT_NE(diz.find("quiet ember music"), std::string::npos);
    EXPECT_NE(diz.find("28-02-98"), std::string::npos);

    // The same characters, and the same colours, in the other two forms.
    ASSERT_EQ(pcb.rfind("@CLS@", 0), 0u);
    ShownLines pcbLines = FromPcb(pcb);
    // One row more than the text has, to show that nothing is drawn below it.
    ShownLines ansLines = FromAns(ans, dizLines.size() + 1);
    ASSERT_EQ(pcbLines.size(), dizLines.size() + 1);  // the last code follows the last line end
    EXPECT_TRUE(pcbLines.back().empty());
    EXPECT_EQ(TrimmedText(ansLines.back()), "");
    int colours = 0;
    for (size_t n = 0; n < dizLines.size(); ++n) {
        std::string dizText = dizLines[n];
        while (!dizText.empty() && dizText.back() == ' ') dizText.pop_back();
        EXPECT_EQ(TrimmedText(pcbLines[n]), dizText) << "PCB line " << n + 1;
        EXPECT_EQ(TrimmedText(ansLines[n]), dizText) << "ANS line " << n + 1;
        for (size_t column = 0; column < pcbLines[n].size(); ++column) {
            // A space shows no foreground, so the two forms may differ in its attribute without
            // looking different.
            if (pcbLines[n][column].glyph == ' ') continue;
            EXPECT_EQ(ansLines[n][column].attribute, pcbLines[n][column].attribute)
                << "line " << n + 1 << ", column " << column + 1;
            // Counts characters in a colour other than the default grey on black. The check after
            // the loops uses it, as two forms without any colour would also agree with each other.
            if (pcbLines[n][column].attribute != 0x07) ++colours;
        }
    }
    EXPECT_GT(colours, 100);
    // Both coloured forms end by going back to the default colour, so text printed after them does
    // not inherit the last one.
    EXPECT_EQ(pcb.substr(pcb.size() - 4), "@X07");
    EXPECT_EQ(ans.substr(ans.size() - 4), "\x1b[0m");
}

#ifdef QEM_SAMPLE_INSTALLER
TEST(SampleInstaller, CarriesTheFilesBackToBackAtItsEnd) {
    std::vector<uint8_t> installer = Read(QEM_SAMPLE_INSTALLER);
    std::vector<uint8_t> payload;
    // The order is part of what is tested: the files are joined in this sequence, with nothing
    // between them, and compared with the installer's last bytes.
    for (const char* name :
         {"QEM-XM01.XM", "QEM-INFO.EXE", "FILE_ID.ANS", "FILE_ID.DIZ", "FILE_ID.PCB"}) {
        std::vector<uint8_t> file = Read(kFiles / name);
        payload.insert(payload.end(), file.begin(), file.end());
    }
    ASSERT_EQ(payload.size(), 273298u);
    // Keeps the start of the comparison inside the installer, and demands that something precedes
    // the payload.
    ASSERT_GT(installer.size(), payload.size());
    EXPECT_TRUE(std::equal(payload.begin(), payload.end(),
                           installer.end() - static_cast<long>(payload.size())));
}
#endif

}  // namespace
