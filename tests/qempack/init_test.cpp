// `qempack init` on trees that hold what no setting keeps: the manifest it
// writes builds for each target, and names in a comment each path it left
// out and why.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "tests/qempack/release_fixture.h"

namespace {

namespace fs = std::filesystem;
using qempack_test::Outcome;
using qempack_test::ReadFile;
using qempack_test::RunProgram;
using qempack_test::ScratchFolder;
using qempack_test::WriteFile;

const std::string kQempack = QEMPACK_EXE;

void MakeSocket(const fs::path& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.string().size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    close(fd);
}

// A tree with one of each thing a tree may hold: what every target keeps,
// what none does, links of every kind, and names some target refuses.
void MakeOddTree(const fs::path& dist, const fs::path& outside) {
    WriteFile(dist / "readme.txt", "read me\n");
    WriteFile(dist / "docs/guide.txt", "guide\n");
    WriteFile(outside, "from outside\n");
    ASSERT_EQ(mkfifo((dist / "pipe").c_str(), 0644), 0);
    MakeSocket(dist / "sock");
    // The tests run as root: a device is made as the machine's null.
    ASSERT_EQ(mknod((dist / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0) << strerror(errno);
    fs::create_symlink("nothing.txt", dist / "gone");
    fs::create_symlink("readme.txt", dist / "tool");
    fs::create_symlink("..", dist / "docs/loop");
    fs::create_symlink(outside, dist / "out");
    WriteFile(dist / "con.log", "a device's name on DOS and Windows\n");
    WriteFile(dist / "what?.txt", "a wildcard\n");
}

struct InitCase {
    const char* target;
    // Left out, each with the start of why.
    std::vector<std::pair<std::string, std::string>> leftOut;
    // Kept: not in the exclude list.
    std::vector<std::string> kept;
};

void PrintTo(const InitCase& c, std::ostream* out) {
    *out << c.target;
}

class InitOfAnOddTree : public testing::TestWithParam<InitCase> {};

TEST_P(InitOfAnOddTree, WritesAManifestThatBuildsAndNamesWhatItLeftOut) {
    const InitCase& c = GetParam();
    ScratchFolder folder;
    MakeOddTree(folder / "dist", folder / "outside.txt");
    const fs::path manifest = folder / "release.toml";
    const Outcome init = RunProgram({kQempack, "init", "--target", c.target,
                                     (folder / "dist").string(), "-o", manifest.string()});
    ASSERT_EQ(init.exitCode, 0) << init.err;
    const std::string text = ReadFile(manifest);
    for (const auto& [path, why] : c.leftOut) {
        // The pattern matches the name alone: its '?' is escaped, in TOML.
        std::string pattern = path;
        if (const size_t mark = pattern.find('?'); mark != std::string::npos) {
            pattern.insert(mark, "\\\\");
        }
        EXPECT_NE(text.find("    \"/" + pattern + "\",  # " + why), std::string::npos)
            << path << "\n"
            << text;
        EXPECT_NE(init.out.find("    " + path + ": " + why), std::string::npos) << path << "\n"
                                                                                << init.out;
    }
    for (const std::string& path : c.kept) {
        EXPECT_EQ(text.find("\"/" + path + "\""), std::string::npos) << path << "\n" << text;
    }
    const bool follows = std::string(c.target) != "host";
    EXPECT_EQ(text.find("\nlinks  = \"follow\"") != std::string::npos, follows) << text;
    EXPECT_NE(init.out.find("  then:   qempack build"), std::string::npos) << init.out;

    const fs::path installer = folder / "installer";
    const Outcome built =
        RunProgram({kQempack, "build", manifest.string(), "-o", installer.string(), "-q"});
    ASSERT_EQ(built.exitCode, 0) << built.err << text;
    const Outcome listed = RunProgram({kQempack, "list", installer.string()});
    EXPECT_NE(listed.out.find(std::string(c.target) == "dos" ? "GUIDE.TXT" : "guide.txt"),
              std::string::npos)
        << listed.out;
}

const std::pair<std::string, std::string> kPipe = {"pipe", "is a named pipe, which an installer"};
const std::pair<std::string, std::string> kSocket = {"sock", "is a socket, which an installer"};
const std::pair<std::string, std::string> kDevice = {"null", "is a device, which an installer"};
const std::pair<std::string, std::string> kGone = {
    "gone", "is a symbolic link to nothing.txt, which leads nowhere"};
const std::pair<std::string, std::string> kLoop = {
    "docs/loop", "is a symbolic link to .., a folder that holds the link itself"};

INSTANTIATE_TEST_SUITE_P(
    Targets, InitOfAnOddTree,
    testing::Values(
        // Links that stay inside the tree are kept; the one leaving it
        // goes. Names are kept as the disk has them.
        InitCase{"host",
                 {kPipe, kSocket, kDevice, kGone, {"out", "is a symbolic link to "}},
                 {"tool", "docs/loop", "readme.txt", "what?.txt", "con.log"}},
        // Links are followed, and names DOS cannot take are shortened.
        InitCase{"dos",
                 {kPipe, kSocket, kDevice, kGone, kLoop},
                 {"tool", "out", "con.log", "what?.txt", "readme.txt"}},
        InitCase{"windows",
                 {kPipe,
                  kSocket,
                  kDevice,
                  kGone,
                  kLoop,
                  {"con.log", "the name is the Windows device name CON"},
                  {"what?.txt", "the name has '?'"}},
                 {"tool", "out", "readme.txt"}}),
    [](const testing::TestParamInfo<InitCase>& p) { return std::string(p.param.target); });

// What no exclude ends is told, and init fails, though the manifest is
// there to edit.
TEST(Init, SaysWhenTheBuildRefusesTheReleaseAsAWhole) {
    ScratchFolder folder;
    ASSERT_EQ(mkfifo((folder / "pipe").c_str(), 0644), 0);
    fs::create_directories(folder / "dist");
    ASSERT_EQ(mkfifo((folder / "dist/pipe").c_str(), 0644), 0);
    const fs::path manifest = folder / "release.toml";
    const Outcome init =
        RunProgram({kQempack, "init", (folder / "dist").string(), "-o", manifest.string()});
    EXPECT_EQ(init.exitCode, 1);
    EXPECT_NE(init.err.find("the build refuses the release as a whole, which no exclude ends:\n"),
              std::string::npos)
        << init.err;
    EXPECT_NE(init.err.find("leaves nothing to install once exclude is applied"), std::string::npos)
        << init.err;
    EXPECT_NE(ReadFile(manifest).find("    \"/pipe\",  # is a named pipe"), std::string::npos);
}

// A dos release of more entries than its installer has room for is told
// as build tells it.
TEST(Init, TellsADosReleaseTooBigForItsInstaller) {
    ScratchFolder folder;
    for (int i = 0; i < 4800; ++i) WriteFile(folder / "dist" / fmt::format("F{:04}.TXT", i), "x");
    const fs::path manifest = folder / "release.toml";
    const Outcome init = RunProgram(
        {kQempack, "init", "--target", "dos", (folder / "dist").string(), "-o", manifest.string()});
    EXPECT_EQ(init.exitCode, 1);
    EXPECT_NE(init.err.find(": the release has 4800 entries; the dos target takes at most "),
              std::string::npos)
        << init.err;
}

// A path in a tree is named once, as the manifest names the tree, and a
// name the target refuses is told by it.
TEST(Init, ARefusedNameInATreeIsNamedOnce) {
    ScratchFolder folder;
    WriteFile(folder / "dist/con.log", "c");
    WriteFile(folder / "release.toml",
              "target = \"windows\"\nreleaser = \"R\"\ndate = \"d\"\ntime = \"t\"\n"
              "[[entry]]\nkind = \"tree\"\nsource = \"dist\"\n");
    const Outcome built = RunProgram({kQempack, "build", (folder / "release.toml").string(), "-o",
                                      (folder / "INSTALL.EXE").string()});
    EXPECT_EQ(built.exitCode, 1);
    const std::string line = "qempack: " + (folder / "release.toml").string() +
                             ":7: dist/con.log: the name is the Windows device name CON";
    EXPECT_EQ(built.err.rfind(line, 0), 0u) << built.err;
    EXPECT_EQ(built.err.find("con.log", built.err.find("con.log") + 1), std::string::npos)
        << built.err;
}

}  // namespace
