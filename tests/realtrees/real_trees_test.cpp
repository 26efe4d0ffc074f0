// Four trees from Debian packages, released the way a release-maker would:
// `qempack init` on the unpacked package, `build`, then the installer run
// in a pseudo-terminal with a destination typed at its prompt. What lands
// must be the package's tree: every file's bytes, its execute bit, its time
// and every link as it was written, and the tool in it must run from where
// it was installed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "tests/harness/screen_install.h"
#include "tests/harness/skip_log.h"
#include "tests/qempack/release_fixture.h"
#include "tests/realtrees/tree_comparison.h"

namespace {

namespace fs = std::filesystem;
using qempack_test::Outcome;
using qempack_test::ReadFile;
using qempack_test::RunProgram;
using qempack_test::ScratchFolder;

const std::string kQempack = QEMPACK_EXE;
constexpr qemtest::Millis kStage{120000};

struct RealTree {
    const char* name;
    const char* packages;  // '+' between packages unpacked into one tree
    mode_t umask;
    // Links that leave the tree, which init leaves out, naming each.
    std::vector<std::string> leaving;
    // A link as `list` shows it, read from the payload, packed or not.
    std::string listed;
};

const RealTree kTrees[] = {
    // A game's data: 1,828 files in 226 folders, names of every length.
    {"game", "pingus-data", 022, {}, ""},
    // A manual in two packages, with links between its folders.
    {"docs",
     "debian-reference-en+debian-reference-common",
     027,
     {},
     "docs -> ../../debian-reference"},
    // A command-line tool: executables, 148 links beside them, and two
    // licence links into the system's common licences.
    {"tool",
     "git",
     022,
     {"usr/share/doc/git/contrib/persistent-https/LICENSE",
      "usr/share/doc/git/contrib/subtree/COPYING"},
     "git-receive-pack -> git"},
    // Certificates under their owners' names, some in UTF-8 beyond ASCII
    // and CP437 ("NetLock_Arany_=Class_Gold=_F\u0151tan\u00fas\u00edtv\u00e1ny.crt"),
    // which the host installer keeps as the disk has them.
    {"names", "ca-certificates", 022, {}, "F\u0151tan\u00fas\u00edtv\u00e1ny.crt"},
};

void PrintTo(const RealTree& tree, std::ostream* out) {
    *out << tree.name;
}

class RealTrees : public testing::TestWithParam<RealTree> {
  protected:
    static void SetUpTestSuite() {
        std::string command = std::string(QEM_FETCH_TREES) + " " + QEM_TREE_CACHE;
        for (const RealTree& tree : kTrees) {
            command += std::string(" ") + tree.name + "=" + tree.packages;
        }
        fetched_ = std::system(command.c_str()) == 0;
    }
    static bool fetched_;
};
bool RealTrees::fetched_ = false;

TEST_P(RealTrees, InstallAsTheyAreOnDisk) {
    if (!fetched_) QEM_SKIP_OPTIONAL() << "the Debian packages could not be downloaded";
    const RealTree& tree = GetParam();
    const fs::path source = fs::path(QEM_TREE_CACHE) / tree.name;
    ScratchFolder folder;
    const mode_t before = umask(tree.umask);

    const fs::path manifest = folder / "release.toml";
    const Outcome init = RunProgram({kQempack, "init", source.string(), "-o", manifest.string()});
    ASSERT_EQ(init.exitCode, 0) << init.err;
    const fs::path installer = folder / "install.run";
    const Outcome built =
        RunProgram({kQempack, "build", manifest.string(), "-o", installer.string()});
    const std::string written = ReadFile(manifest);
    for (const std::string& link : tree.leaving) {
        EXPECT_NE(init.out.find("    " + link + ": is a symbolic link to "), std::string::npos)
            << init.out;
        EXPECT_NE(written.find("    \"/" + link + "\",  # is a symbolic link to "),
                  std::string::npos)
            << written;
    }
    ASSERT_EQ(built.exitCode, 0) << built.err;

    fs::create_directories(folder / "start");
    qemtest::SpawnOptions options;
    options.argv = {installer.string()};
    options.cwd = (folder / "start").string();
    EXPECT_EQ(qemtest::InstallThroughTheScreen(std::move(options), "DEST", kStage).problem, "");
    umask(before);
    const fs::path installed = folder / "start/DEST";
    EXPECT_EQ(realtrees::TreeDifferences(source, installed, {tree.umask, tree.leaving}),
              std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(folder / "start/TEMPINST.QEM"));

    if (!tree.listed.empty()) {
        const Outcome listed = RunProgram({kQempack, "list", installer.string()});
        EXPECT_NE(listed.out.find(tree.listed), std::string::npos) << listed.out;
    }

    // extract gives the same tree.
    const Outcome extracted =
        RunProgram({kQempack, "extract", installer.string(), (folder / "x").string()});
    ASSERT_EQ(extracted.exitCode, 0) << extracted.err;
    EXPECT_EQ(realtrees::TreeDifferences(source, folder / "x", {before, tree.leaving}),
              std::vector<std::string>{});

    if (std::string(tree.name) == "tool") {
        // The program, and a command through one of its links, which the
        // program tells apart by the name it was started by.
        const Outcome version = RunProgram({(installed / "usr/bin/git").string(), "--version"});
        EXPECT_EQ(version.exitCode, 0) << version.err;
        EXPECT_TRUE(version.out.starts_with("git version ")) << version.out;
        const fs::path repository = folder / "repository";
        const Outcome made = RunProgram(
            {(installed / "usr/lib/git-core/git-init").string(), "-q", repository.string()});
        EXPECT_EQ(made.exitCode, 0) << made.err;
        EXPECT_TRUE(fs::is_directory(repository / ".git"));
    }
}

INSTANTIATE_TEST_SUITE_P(Debian, RealTrees, testing::ValuesIn(kTrees),
                         [](const testing::TestParamInfo<RealTree>& param) {
                             return std::string(param.param.name);
                         });

}  // namespace
