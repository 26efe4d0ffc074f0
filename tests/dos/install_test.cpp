// The dos installers end to end in DOSBox: the sample release and a small
// one of the tests' own, driven by keys as a user would.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "installer/package_format.h"
#include "platform/checksum.h"
#include "tests/dos/dosbox_machine.h"

namespace dostest {
namespace {

const fs::path kSample = QEM_SAMPLE_DIR;
const fs::path kReleaseSources = QEM_DOS_RELEASE_SOURCES;
const char* const kSampleFiles[] = {"QEM-XM01.XM", "FILE_ID.ANS", "FILE_ID.DIZ", "FILE_ID.PCB"};
constexpr size_t kSamplePayloadBytes = 273298;

std::string HostFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Row `row` (1-based) of a text-buffer dump: its characters, then its
// attributes.
std::string RowText(const std::string& cells, int row) {
    std::string text;
    for (int column = 0; column < 80; ++column) text += cells[((row - 1) * 80 + column) * 2];
    return text;
}

std::string RowAttributes(const std::string& cells, int row) {
    std::string attributes;
    for (int column = 0; column < 80; ++column) {
        attributes += cells[((row - 1) * 80 + column) * 2 + 1];
    }
    return attributes;
}

bool ScreenHas(const std::string& cells, const std::string& text) {
    for (int row = 1; row <= 25; ++row) {
        if (RowText(cells, row).find(text) != std::string::npos) return true;
    }
    return false;
}

// The viewer's "NNN KB of memory free".
int FreeKilobytes(const std::string& cells) {
    for (int row = 1; row <= 25; ++row) {
        std::string text = RowText(cells, row);
        size_t at = text.find(" KB of memory free");
        if (at == std::string::npos) continue;
        size_t start = text.find_last_not_of("0123456789", at - 1) + 1;
        return std::stoi(text.substr(start, at - start));
    }
    return -1;
}

// What DOS gives a program of this MZ header: its memory control block,
// PSP, load module and the extra paragraphs the header asks for.
int MemoryBytesOf(const std::string& exe) {
    auto word = [&](int at) {
        return static_cast<uint8_t>(exe[at]) | static_cast<uint8_t>(exe[at + 1]) << 8;
    };
    int lastPage = word(2), pages = word(4), headerParagraphs = word(8), extra = word(10);
    int image = pages * 512 - (lastPage != 0 ? 512 - lastPage : 0);
    int load = image - headerParagraphs * 16;
    return 16 + 256 + (load + 15) / 16 * 16 + extra * 16;
}

struct MzHeader {
    int lastPageBytes, pages, relocations, headerParagraphs, minExtra, maxExtra, ss, sp, ip, cs;
};

MzHeader HeaderOf(const std::string& exe) {
    auto word = [&](int at) {
        return static_cast<uint8_t>(exe[at]) | static_cast<uint8_t>(exe[at + 1]) << 8;
    };
    return {word(2),  word(4),  word(6),  word(8),  word(10),
            word(12), word(14), word(16), word(20), word(22)};
}

// The header declares exactly the image, which DOS loads as a tiny-model
// program: CS = the PSP, no relocations, and no more memory than the BSS,
// the stack and the package block need, so that a program it starts gets
// the rest.
void ExpectTinyProgramOf(const std::string& exe, int imageBytes) {
    ASSERT_GE(exe.size(), 28u);
    EXPECT_EQ(exe.substr(0, 2), "MZ");
    MzHeader header = HeaderOf(exe);
    EXPECT_EQ(header.pages, (imageBytes + 511) / 512);
    EXPECT_EQ(header.lastPageBytes, imageBytes % 512);
    EXPECT_EQ(header.relocations, 0);
    EXPECT_EQ(header.headerParagraphs, 2);
    EXPECT_EQ(header.minExtra, header.maxExtra);
    EXPECT_EQ(header.cs, 0xFFF0);
    EXPECT_EQ(header.ip, 0x100);
    EXPECT_EQ(header.sp % 2, 0);
    // The stack it starts on lies wholly in what DOS allocates beyond the
    // image, counted from the PSP.
    const int stackTop = ((header.ss + 0x10) & 0xFFFF) * 16 + header.sp;
    EXPECT_GT(stackTop - header.sp, 0x100 + imageBytes - 32);
    EXPECT_LE(stackTop, 0x100 + (imageBytes - 32 + 15) / 16 * 16 + header.minExtra * 16);
}

TEST(DosSample, InstallerIsAnImageOf23232BytesWithThePayloadBehindIt) {
    std::string exe = HostFile(kSample / "INSTALL.EXE");
    EXPECT_EQ(exe.size(), 296530u);
    ExpectTinyProgramOf(exe, 23232);
    EXPECT_EQ(HeaderOf(exe).pages, 46);
    EXPECT_EQ(HeaderOf(exe).lastPageBytes, 192);
    std::string payload = HostFile(kSample / "files" / "QEM-XM01.XM") +
                          HostFile(kSample / "dos-files" / "QEM-INFO.EXE") +
                          HostFile(kSample / "files" / "FILE_ID.ANS") +
                          HostFile(kSample / "files" / "FILE_ID.DIZ") +
                          HostFile(kSample / "files" / "FILE_ID.PCB");
    EXPECT_EQ(payload.size(), kSamplePayloadBytes);
    EXPECT_TRUE(exe.substr(23232) == payload);
}

TEST(DosSample, ViewerIsAnImageOf17934Bytes) {
    std::string exe = HostFile(kSample / "dos-files" / "QEM-INFO.EXE");
    EXPECT_EQ(exe.size(), 17934u);
    ExpectTinyProgramOf(exe, 17934);
}

class DosInstall : public ::testing::Test {
  protected:
    void SetUp() override {
        dos_.Copy(kSample / "INSTALL.EXE", "INSTALL.EXE");
        dos_.Copy(BuiltProgram("PROBE.EXE"), "PROBE.EXE");
    }
    DosMachine dos_;
};

TEST_F(DosInstall, InstallsTheSampleAndGivesItsViewerTheRestOfMemory) {
    // The viewer once on its own, once from the installer, each screen kept
    // at its key wait.
    dos_.Copy(kSample / "dos-files" / "QEM-INFO.EXE", "ALONE\\QEM-INFO.EXE");
    dos_.Keys(Keys{kDumpScreen, kSpace} + Typed("dest") +
              Keys{kEnter, kSpace, kSpace, kDumpScreen, kSpace});
    DosRun run = dos_.Run({"ALONE\\QEM-INFO.EXE", "INSTALL.EXE > OUT.TXT"});
    ASSERT_EQ(run.exitCodes, (std::vector<int>{0, 0})) << run.Describe();
    EXPECT_EQ(dos_.Read("OUT.TXT"), "");

    for (const char* name : kSampleFiles) {
        EXPECT_EQ(dos_.Read(std::string("DEST\\") + name), HostFile(kSample / "files" / name))
            << name;
    }
    EXPECT_EQ(dos_.Read("DEST\\QEM-INFO.EXE"), HostFile(kSample / "dos-files" / "QEM-INFO.EXE"));
    EXPECT_FALSE(dos_.Exists("TEMPINST.QEM"));

    std::string alone = dos_.Read("SCREEN1.BIN");
    std::string launched = dos_.Read("SCREEN2.BIN");
    EXPECT_TRUE(ScreenHas(launched, "QEM-XM01.XM   253559 bytes")) << RowText(launched, 20);
    EXPECT_TRUE(ScreenHas(launched, "quiet ember music"));
    int installerKilobytes = (MemoryBytesOf(dos_.Read("INSTALL.EXE")) + 1023) / 1024;
    int freeAlone = FreeKilobytes(alone), freeLaunched = FreeKilobytes(launched);
    ASSERT_GT(freeLaunched, 400);
    // All that the installer holds while the viewer runs is its own memory
    // and its copy of the environment.
    EXPECT_LE(freeAlone - freeLaunched, installerKilobytes + 2)
        << "alone " << freeAlone << " KB, from the installer " << freeLaunched << " KB";
}

TEST_F(DosInstall, EscErasesTheArchiveCopyAndLeavesABlankScreen) {
    dos_.Keys(Keys{kEsc});
    DosRun run = dos_.Run({"INSTALL.EXE > OUT.TXT", "PROBE save"});
    ASSERT_EQ(run.exitCodes[0], 0) << run.Describe();
    EXPECT_FALSE(dos_.Exists("TEMPINST.QEM"));
    EXPECT_EQ(dos_.Read("OUT.TXT"), "");
    std::string blank;
    for (int i = 0; i < 2000; ++i) blank += " \x0F";
    EXPECT_EQ(dos_.Read("SCREEN.BIN"), blank);
}

// "C:\" loses its backslash and names no entry, and a directory "C:"
// cannot be made: the editor opens again on "C:".
TEST_F(DosInstall, RefusesADriveRootAndOpensTheEditorAgain) {
    dos_.Keys(Typed("C:\\") + Keys{kEnter, kDumpScreen, kEsc});
    DosRun run = dos_.Run({"INSTALL.EXE > OUT.TXT"});
    ASSERT_EQ(run.exitCodes[0], 0) << run.Describe();
    std::string editor = dos_.Read("SCREEN1.BIN");
    EXPECT_EQ(RowText(editor, 8).substr(36, 43), "C:" + std::string(41, '\xB0'));
    EXPECT_EQ(RowAttributes(editor, 8).substr(36, 43),
              std::string(2, '\x4F') + std::string(41, '\x47'));
    EXPECT_FALSE(dos_.Exists("TEMPINST.QEM"));
}

// Failures once the archive copy is whole take it with them, from wherever
// the run stands by then: a destination naming a file, which the run
// cannot enter (3), and a directory in the way of a file, which cannot be
// made while the run stands in the destination, the copy open (DOSBox says
// 2 where DOS says 5).
TEST_F(DosInstall, AFailureErasesTheArchiveCopyWhereverTheRunStands) {
    dos_.Write("FILE", "a plain file");
    fs::create_directories(dos_.HostPath("DEST\\FILE_ID.ANS"));
    dos_.Keys(Typed("FILE") + Keys{kEnter, kSpace} + Typed("DEST") + Keys{kEnter, kSpace});
    DosRun run = dos_.Run({"INSTALL.EXE > OUT1.TXT", "INSTALL.EXE > OUT2.TXT"});
    ASSERT_EQ(run.exitCodes, (std::vector<int>{3, 2})) << run.Describe();
    EXPECT_EQ(dos_.Read("OUT1.TXT"), "Runtime error 003 at 0003:0003.\r\n");
    EXPECT_EQ(dos_.Read("OUT2.TXT"), "Runtime error 002 at 0003:0008.\r\n");
    EXPECT_EQ(dos_.Read("FILE"), "a plain file");
    EXPECT_EQ(dos_.Read("DEST\\QEM-XM01.XM"), HostFile(kSample / "files" / "QEM-XM01.XM"));
    EXPECT_TRUE(fs::is_directory(dos_.HostPath("DEST\\FILE_ID.ANS")));
    EXPECT_FALSE(dos_.Exists("TEMPINST.QEM"));
}

TEST_F(DosInstall, CtrlBreakAtTheReleasePanelEndsWith255) {
    dos_.Keys(Typed("DEST") + Keys{kEnter, kCtrlBreak, kSpace});
    DosRun run = dos_.Run({"INSTALL.EXE > OUT.TXT", "PROBE save"});
    ASSERT_EQ(run.exitCodes[0], 255) << run.Describe();
    EXPECT_EQ(dos_.Read("OUT.TXT"), "");
    EXPECT_TRUE(fs::is_directory(dos_.HostPath("DEST")));
    EXPECT_TRUE(fs::is_empty(dos_.HostPath("DEST")));
    EXPECT_EQ(dos_.Read("TEMPINST.QEM").size(), kSamplePayloadBytes);
    std::string screen = dos_.Read("SCREEN.BIN");
    EXPECT_EQ(RowText(screen, 18).substr(46, 33), "hit a key to start unpacking...^C");
}

// A download damaged on its way, by a changed byte or cut at its payload,
// is refused before anything is shown, and its archive copy goes.
TEST_F(DosInstall, ADamagedOrCutInstallerIsRefusedBeforeAnythingIsShown) {
    constexpr size_t kImageBytes = 23232;
    std::string damaged = HostFile(kSample / "INSTALL.EXE");
    damaged[kImageBytes + 100000] = static_cast<char>(damaged[kImageBytes + 100000] ^ 0x40);
    dos_.Write("BAD.EXE", damaged);
    dos_.Write("CUT.EXE", damaged.substr(0, kImageBytes));
    DosRun run = dos_.Run({"BAD.EXE > OUT1.TXT", "CUT.EXE > OUT2.TXT"});
    ASSERT_EQ(run.exitCodes, (std::vector<int>{23, 23})) << run.Describe();
    EXPECT_EQ(dos_.Read("OUT1.TXT"), "Runtime error 023 at 0002:000E.\r\n");
    EXPECT_EQ(dos_.Read("OUT2.TXT"), "Runtime error 023 at 0002:000E.\r\n");
    EXPECT_FALSE(dos_.Exists("TEMPINST.QEM"));
}

// A table whose names would reach outside the destination (by steps up or
// by a drive), damaged where no checksum covers it, is refused as the
// host's is: 23 before the archive copy is made, and nothing written.
TEST_F(DosInstall, ACraftedNameInTheTableIsRefusedBeforeAnythingIsWritten) {
    namespace pf = package_format;
    const std::string sample = HostFile(kSample / "INSTALL.EXE");
    const std::string magic(reinterpret_cast<const char*>(pf::kMagic), sizeof pf::kMagic);
    const size_t block = sample.find(magic);
    ASSERT_NE(block, std::string::npos);
    const size_t first = block + pf::kHeaderBytes;
    ASSERT_EQ(sample.substr(first, 12), "\x0bQEM-XM01.XM");
    std::string steps = sample;
    steps.replace(first + 1, 11, "..\\ESC1.TXT");
    std::string drive = sample;
    drive.replace(first + 1, 11, "C:\\ESC2.TXT");
    dos_.Write("STEPS.EXE", steps);
    dos_.Write("DRIVE.EXE", drive);
    dos_.Keys(Typed("DEST") + Keys{kEnter, kSpace, kSpace});
    DosRun run = dos_.Run({"STEPS.EXE > OUT1.TXT", "DRIVE.EXE > OUT2.TXT"});
    ASSERT_EQ(run.exitCodes, (std::vector<int>{23, 23})) << run.Describe();
    EXPECT_EQ(dos_.Read("OUT1.TXT"), "Runtime error 023 at 0002:0012.\r\n");
    EXPECT_EQ(dos_.Read("OUT2.TXT"), "Runtime error 023 at 0002:0012.\r\n");
    EXPECT_FALSE(dos_.Exists("TEMPINST.QEM"));
    EXPECT_FALSE(dos_.Exists("DEST"));
    EXPECT_FALSE(dos_.Exists("ESC1.TXT"));
    EXPECT_FALSE(dos_.Exists("ESC2.TXT"));
}

// DOS has no links and no release for it holds one. A link entry crafted
// into the sample's table, whole by its checksum and of a link's form, is
// not taken for a file: the files before it are written, and the run stops
// where the link would be made.
TEST_F(DosInstall, ALinkEntryStopsTheRunInsteadOfBeingTakenForAFile) {
    namespace pf = package_format;
    std::string crafted = HostFile(kSample / "INSTALL.EXE");
    const std::string magic(reinterpret_cast<const char*>(pf::kMagic), sizeof pf::kMagic);
    const size_t block = crafted.find(magic);
    ASSERT_NE(block, std::string::npos);
    const size_t entry = block + pf::kHeaderBytes + 4 * pf::kEntryBytes;
    ASSERT_EQ(crafted.substr(entry + 1, 11), "FILE_ID.PCB");
    // Its first five bytes, "@CLS@", are its text now: one plain name.
    constexpr size_t kImageBytes = 23232;
    const size_t data = kImageBytes + 253559 + 17934 + 586 + 557;
    ASSERT_EQ(crafted.substr(data, 5), "@CLS@");
    crafted[entry + pf::kEntryKindAt] = static_cast<char>(pf::kKindLink);
    crafted[entry + pf::kEntrySizeAt] = 5;
    crafted[entry + pf::kEntrySizeAt + 1] = 0;
    const uint32_t crc =
        UpdateCrc(kCrcStart, reinterpret_cast<const uint8_t*>(crafted.data() + data), 5);
    const size_t sum = block + pf::kHeaderBytes + 5 * pf::kEntryBytes + 4 * pf::kChecksumBytes;
    for (int i = 0; i < 4; ++i) crafted[sum + i] = static_cast<char>(crc >> (8 * i));
    dos_.Write("LINKED.EXE", crafted);
    dos_.Keys(Typed("DEST") + Keys{kEnter, kSpace, kSpace});
    DosRun run = dos_.Run({"LINKED.EXE > OUT.TXT"});
    ASSERT_EQ(run.exitCodes[0], 1) << run.Describe();
    EXPECT_EQ(dos_.Read("OUT.TXT"), "Runtime error 001 at 0005:0005.\r\n");
    EXPECT_EQ(dos_.Read("DEST\\FILE_ID.DIZ"), HostFile(kSample / "files" / "FILE_ID.DIZ"));
    EXPECT_FALSE(dos_.Exists("DEST\\FILE_ID.PCB"));
    EXPECT_FALSE(dos_.Exists("DEST\\@CLS@"));
}

// The disks are asked for room before a byte is written to them, each for
// its own part: a floppy too small for the archive copy ends with 101
// before the copy gets a byte (once the payload is checked), one that holds the copy but not the
// release beside it ends with 101 before the release gets one, and the copy goes either way; the
// same copy installs to another disk. A folder whose figure is too small for the release is found
// the same way, which DOSBox alone would never refuse a write to.
TEST_F(DosInstall, DisksTooSmallEndWith101BeforeAnythingIsWrittenThere) {
    {
        // A damaged download there still says it is damaged.
        DosMachine dos;
        dos.Copy(kSample / "INSTALL.EXE", "INSTALL.EXE");
        std::string damaged = HostFile(kSample / "INSTALL.EXE");
        damaged.back() = static_cast<char>(damaged.back() ^ 0x40);
        dos.Write("BAD.EXE", damaged);
        dos.Floppy(EmptyFloppy160k());
        DosRun run = dos.Run({"A:", "C:\\INSTALL.EXE > C:\\OUT.TXT", "C:\\BAD.EXE > C:\\BAD.TXT",
                              "DIR A:\\ > C:\\DIR.TXT"});
        ASSERT_EQ(run.exitCodes[1], 101) << run.Describe();
        EXPECT_EQ(dos.Read("OUT.TXT"), "Runtime error 101 at 0002:0013.\r\n");
        EXPECT_EQ(run.exitCodes[2], 23) << run.Describe();
        EXPECT_EQ(dos.Read("BAD.TXT"), "Runtime error 023 at 0002:000E.\r\n");
        EXPECT_EQ(dos.Read("DIR.TXT").find("TEMPINST"), std::string::npos) << dos.Read("DIR.TXT");
    }
    {
        DosMachine dos;
        dos.Copy(kSample / "INSTALL.EXE", "INSTALL.EXE");
        dos.Floppy(EmptyFloppy360k());
        dos.Keys(Typed("A:\\DEST") + Keys{kEnter, kSpace} + Typed("C:\\DEST") +
                 Keys{kEnter, kSpace, kSpace, kSpace});
        DosRun run = dos.Run({"A:", "C:\\INSTALL.EXE > C:\\OUT1.TXT", "DIR A:\\ > C:\\DIR.TXT",
                              "DIR A:\\DEST > C:\\DEST.TXT", "C:\\INSTALL.EXE > C:\\OUT2.TXT",
                              "DIR A:\\ > C:\\AFTER.TXT"});
        ASSERT_EQ(run.exitCodes[1], 101) << run.Describe();
        EXPECT_EQ(dos.Read("OUT1.TXT"), "Runtime error 101 at 0003:0012.\r\n");
        EXPECT_EQ(dos.Read("DIR.TXT").find("TEMPINST"), std::string::npos) << dos.Read("DIR.TXT");
        EXPECT_EQ(dos.Read("DEST.TXT").find("QEM-XM01"), std::string::npos) << dos.Read("DEST.TXT");
        EXPECT_EQ(run.exitCodes[4], 0) << run.Describe() << dos.Read("OUT2.TXT");
        for (const char* name : kSampleFiles) {
            EXPECT_EQ(dos.Read(std::string("DEST\\") + name), HostFile(kSample / "files" / name))
                << name;
        }
        EXPECT_EQ(dos.Read("AFTER.TXT").find("TEMPINST"), std::string::npos);
    }
    {
        DosMachine dos;
        dos.Copy(kSample / "INSTALL.EXE", "INSTALL.EXE");
        dos.FolderD(100);
        dos.Keys(Typed("D:\\DEST") + Keys{kEnter, kSpace, kSpace});
        DosRun run = dos.Run({"INSTALL.EXE > OUT.TXT"});
        ASSERT_EQ(run.exitCodes[0], 101) << run.Describe();
        EXPECT_EQ(dos.Read("OUT.TXT"), "Runtime error 101 at 0003:0012.\r\n");
        EXPECT_TRUE(fs::is_empty(dos.DriveD() / "DEST"));
        EXPECT_FALSE(dos.Exists("TEMPINST.QEM"));
    }
}

// Directory entries made and entered (DOCS a second time, when it exists),
// a word-form file decoded, an empty file; installing twice replaces the
// decoded file of the first run.
TEST_F(DosInstall, InstallsDirectoriesWordFormAndEmptyFilesTwiceOver) {
    dos_.Copy(BuiltProgram("RELEASE.EXE"), "RELEASE.EXE");
    Keys install = Typed("DEST") + Keys{kEnter, kSpace, kSpace};
    dos_.Keys(install + install);
    DosRun run = dos_.Run({"RELEASE.EXE > OUT1.TXT", "RELEASE.EXE > OUT2.TXT"});
    ASSERT_EQ(run.exitCodes, (std::vector<int>{0, 0})) << run.Describe() << dos_.Read("OUT2.TXT");
    EXPECT_EQ(dos_.Read("DEST\\FIRST.TXT"), HostFile(kReleaseSources / "first.txt"));
    EXPECT_EQ(dos_.Read("DEST\\DOCS\\README.TXC"), HostFile(kReleaseSources / "readme.txt"));
    EXPECT_EQ(dos_.Read("DEST\\DOCS\\EMPTY.DAT"), "");
    EXPECT_EQ(dos_.Read("DEST\\MORE\\MORE.TXT"), HostFile(kReleaseSources / "more.txt"));
    EXPECT_FALSE(dos_.Exists("DEST\\DOCS\\README.TX_"));
    EXPECT_FALSE(dos_.Exists("DEST\\DOCS\\TEMPUNP.TMP"));
    EXPECT_FALSE(dos_.Exists("TEMPINST.QEM"));
}

}  // namespace
}  // namespace dostest
