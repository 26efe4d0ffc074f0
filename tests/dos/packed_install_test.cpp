// The sample release packed with raw deflate, installed in DOSBox: the dos
// installer decodes it as it copies the payload out, in a window of memory
// it gives back before the viewer runs; a damaged or cut stream is the data
// error with nothing installed, and a machine without the window's memory
// says so by DOS's number.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>

#include "tests/dos/dosbox_machine.h"

extern char** environ;

namespace dostest {
namespace {

const fs::path kSample = QEM_SAMPLE_DIR;
const std::string kQempack = QEMPACK_EXE;
const char* const kSampleFiles[] = {"QEM-XM01.XM", "FILE_ID.ANS", "FILE_ID.DIZ", "FILE_ID.PCB"};

std::string HostFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

int Qempack(std::vector<std::string> args) {
    args.insert(args.begin(), kQempack);
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, kQempack.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
        return -1;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The viewer's "NNN KB of memory free" on a text-buffer dump.
int FreeKilobytes(const std::string& cells) {
    for (int row = 0; row < 25; ++row) {
        std::string text;
        for (int column = 0; column < 80; ++column) text += cells[(row * 80 + column) * 2];
        size_t at = text.find(" KB of memory free");
        if (at == std::string::npos) continue;
        size_t start = text.find_last_not_of("0123456789", at - 1) + 1;
        return std::stoi(text.substr(start, at - start));
    }
    return -1;
}

// The memory an MS-DOS program of this file takes once loaded, as its
// header asks for it: the load module and the least it allocates beyond.
long ProgramMemory(const std::string& exe) {
    const auto word = [&](size_t at) {
        return static_cast<long>(static_cast<uint8_t>(exe[at]) | static_cast<uint8_t>(exe[at + 1])
                                                                     << 8);
    };
    const long lastPage = word(2);
    const long load = (word(4) - 1) * 512 + (lastPage == 0 ? 512 : lastPage) - word(8) * 16;
    return load + word(10) * 16;
}

// The sample's manifest for dos, packed: without its image size, since the
// decoder makes the image longer than the stored sample's fixed one.
class DosPacked : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        std::string pattern = (fs::temp_directory_path() / "qem-dos-packed-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        scratch_ = pattern;
        std::string manifest = HostFile(kSample / "sample-dos.toml");
        size_t at = manifest.find("image_size = 23232");
        ASSERT_NE(at, std::string::npos);
        manifest.replace(at, 18, "compression = \"deflate\"");
        std::ofstream(scratch_ / "packed.toml", std::ios::binary) << manifest;
        ASSERT_EQ(Qempack({"build", "-q", (scratch_ / "packed.toml").string(), "-o",
                           (scratch_ / "PACKED.EXE").string()}),
                  0);
        packed_ = HostFile(scratch_ / "PACKED.EXE");
    }
    static void TearDownTestSuite() {
        std::error_code ignored;
        fs::remove_all(scratch_, ignored);
    }
    void SetUp() override {
        ASSERT_FALSE(packed_.empty());
        dos_.Write("PACKED.EXE", packed_);
    }

    static fs::path scratch_;
    static std::string packed_;
    DosMachine dos_;
};

fs::path DosPacked::scratch_;
std::string DosPacked::packed_;

TEST_F(DosPacked, InstallsTheSampleAndGivesTheViewerAsMuchMemoryAsTheStoredOne) {
    ASSERT_LT(packed_.size(), fs::file_size(kSample / "INSTALL.EXE"));
    dos_.Copy(kSample / "INSTALL.EXE", "INSTALL.EXE");
    const Keys install = Typed("DEST") + Keys{kEnter, kSpace, kSpace, kDumpScreen, kSpace};
    dos_.Keys(install + install);
    DosRun run = dos_.Run({"PACKED.EXE > OUT.TXT", "INSTALL.EXE > OUT2.TXT"});
    ASSERT_EQ(run.exitCodes, (std::vector<int>{0, 0})) << run.Describe();
    EXPECT_EQ(dos_.Read("OUT.TXT"), "");
    for (const char* name : kSampleFiles) {
        EXPECT_EQ(dos_.Read(std::string("DEST\\") + name), HostFile(kSample / "files" / name))
            << name;
    }
    EXPECT_EQ(dos_.Read("DEST\\QEM-INFO.EXE"), HostFile(kSample / "dos-files" / "QEM-INFO.EXE"));
    EXPECT_FALSE(dos_.Exists("TEMPINST.QEM"));
    // The window is given back when the stream ends: the viewer misses
    // only the decoder's code and tables beside what the stored sample
    // takes, which is what the packed program asks DOS for beyond the stored
    // one (just under 4 KiB). The viewer tells whole KB, so the gap is
    // rounded up.
    int packedFree = FreeKilobytes(dos_.Read("SCREEN1.BIN"));
    int storedFree = FreeKilobytes(dos_.Read("SCREEN2.BIN"));
    ASSERT_GT(storedFree, 400);
    const long gap = ProgramMemory(packed_) - ProgramMemory(HostFile(kSample / "INSTALL.EXE"));
    EXPECT_LT(gap, 5 * 1024);
    EXPECT_GE(packedFree, storedFree - (gap + 1023) / 1024)
        << "stored " << storedFree << " KB, packed " << packedFree << " KB, the packed program "
        << gap << " bytes more";
    RecordProperty("viewer_free_kb_packed", packedFree);
    RecordProperty("viewer_free_kb_stored", storedFree);
}

TEST_F(DosPacked, ADamagedOrCutStreamIsTheDataErrorWithNothingInstalled) {
    std::string damaged = packed_;
    size_t middle = damaged.size() - 60000;
    damaged[middle] = static_cast<char>(damaged[middle] ^ 0x10);
    dos_.Write("BAD.EXE", damaged);
    dos_.Write("CUT.EXE", packed_.substr(0, packed_.size() - 5000));
    dos_.Keys(Typed("DEST") + Keys{kEnter, kSpace, kSpace});
    DosRun run = dos_.Run({"BAD.EXE > OUT1.TXT", "CUT.EXE > OUT2.TXT"});
    ASSERT_EQ(run.exitCodes, (std::vector<int>{23, 23})) << run.Describe();
    EXPECT_EQ(dos_.Read("OUT1.TXT"), "Runtime error 023 at 0002:000E.\r\n");
    EXPECT_EQ(dos_.Read("OUT2.TXT"), "Runtime error 023 at 0002:000E.\r\n");
    EXPECT_FALSE(dos_.Exists("TEMPINST.QEM"));
    EXPECT_FALSE(dos_.Exists("DEST"));
}

// LOADFIX holds back all but a little of conventional memory: enough for
// the installer, not for its window as well.
TEST_F(DosPacked, NoMemoryForTheWindowIsDosInsufficientMemory) {
    // LOADFIX's own lines come before and after the installer's, and the
    // exit code is LOADFIX's.
    DosRun run = dos_.Run({"LOADFIX -560 PACKED.EXE > OUT.TXT"});
    ASSERT_EQ(run.exitCodes.size(), 1u) << run.Describe();
    EXPECT_NE(dos_.Read("OUT.TXT").find("\r\nRuntime error 008 at 00F1:0001.\r\n"),
              std::string::npos)
        << dos_.Read("OUT.TXT");
    // The window is taken before the first byte is decoded, once the copy
    // is made: the failure takes the empty copy with it.
    EXPECT_FALSE(dos_.Exists("TEMPINST.QEM"));
}

}  // namespace
}  // namespace dostest
