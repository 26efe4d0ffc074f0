// A folder of 8.3 names made into a dos installer with `qempack init` and
// `qempack build`, installed in DOSBox: nested directory entries are made
// from the destination, and the tree DOS writes is the folder's, in DOS's
// upper case; qempack's check and extract agree.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <vector>

#include "tests/dos/dosbox_machine.h"

extern char** environ;

namespace dostest {
namespace {

const std::string kQempack = QEMPACK_EXE;

std::string Slurped(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void Spilled(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Runs qempack with `args`; its exit code.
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

std::string Upper(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

// Every directory ("d PATH") and file ("PATH", bytes) below `root`, the
// paths in upper case when `fold`.
std::vector<std::pair<std::string, std::string>> EverythingIn(const fs::path& root, bool fold) {
    std::vector<std::pair<std::string, std::string>> all;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        std::string path = fs::relative(entry.path(), root).string();
        if (fold) path = Upper(path);
        if (entry.is_directory()) {
            all.emplace_back("d " + path, "");
        } else {
            all.emplace_back(path, Slurped(entry.path()));
        }
    }
    std::sort(all.begin(), all.end());
    return all;
}

std::string Bytes(size_t size, int seed) {
    std::string bytes;
    for (size_t i = 0; i < size; ++i) bytes += static_cast<char>((i * 131 + seed) ^ (i >> 7));
    return bytes;
}

class Scratch {
  public:
    Scratch() {
        std::string pattern = (fs::temp_directory_path() / "qem-dos-tree-XXXXXX").string();
        if (mkdtemp(pattern.data())) path_ = pattern;
    }
    ~Scratch() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

// Stored, and packed with the one method the dos installer decodes.
class DosTree : public ::testing::TestWithParam<std::string> {};

TEST_P(DosTree, AnEightDotThreeFolderMadeWithInitAndBuildInstallsAsItIs) {
    Scratch scratch;
    ASSERT_FALSE(scratch.path().empty());
    const fs::path dist = scratch.path() / "dist";
    Spilled(dist / "ReadMe.txt", Bytes(4095, 1));
    Spilled(dist / "EMPTY.DAT", "");
    Spilled(dist / "F4096.BIN", Bytes(4096, 2));
    Spilled(dist / "f4097.Bin", Bytes(4097, 3));
    Spilled(dist / "Docs/GUIDE.TXT", "Read the guide.\r\n");
    Spilled(dist / "Docs/Img/LOGO.PNG", Bytes(9000, 4));
    Spilled(dist / "Docs/Img/DEEP/NESTED.DAT", Bytes(1, 5));
    Spilled(dist / "Docs/Img/DEEP/NONE", "");
    fs::create_directories(dist / "Docs/Img/VACANT");
    fs::create_directories(dist / "EMPTYDIR");

    const fs::path manifest = scratch.path() / "release.toml";
    ASSERT_EQ(Qempack({"init", dist.string(), "-o", manifest.string()}), 0);
    std::string text = Slurped(manifest);
    const size_t target = text.find("target   = \"host\"");
    ASSERT_NE(target, std::string::npos) << text;
    text.replace(target, 17, "target   = \"dos\"");
    // init packs for the host.
    const size_t packing = text.find("compression = \"zstd\"");
    ASSERT_NE(packing, std::string::npos) << text;
    Spilled(manifest, text.replace(packing, 20, "compression = \"" + GetParam() + "\""));
    const fs::path installer = scratch.path() / "TREE.EXE";
    ASSERT_EQ(Qempack({"build", "-q", manifest.string(), "-o", installer.string()}), 0);
    ASSERT_EQ(Qempack({"check", "-q", installer.string()}), 0);
    ASSERT_EQ(Qempack({"extract", "-q", installer.string(), (scratch.path() / "x").string()}), 0);
    EXPECT_EQ(EverythingIn(scratch.path() / "x", false), EverythingIn(dist, false));

    DosMachine dos;
    dos.Copy(installer, "TREE.EXE");
    dos.Keys(Typed("DEST") + Keys{kEnter, kSpace, kSpace});
    DosRun run = dos.Run({"TREE.EXE > OUT.TXT"});
    ASSERT_EQ(run.exitCodes, (std::vector<int>{0})) << run.Describe() << dos.Read("OUT.TXT");
    EXPECT_EQ(dos.Read("OUT.TXT"), "");
    EXPECT_EQ(EverythingIn(dos.HostPath("DEST"), true), EverythingIn(dist, true));
    EXPECT_FALSE(dos.Exists("TEMPINST.QEM"));
}

INSTANTIATE_TEST_SUITE_P(Packing, DosTree, testing::Values("none", "deflate"));

}  // namespace
}  // namespace dostest
