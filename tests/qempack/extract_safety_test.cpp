// `extract` run by root in a destination other users can write: a symbolic
// link of another user is not followed, the other names of a hard link keep
// their content, and a disk that fills up keeps the old file and no part of
// the new one.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "tests/hardening/release_kit.h"
#include "tests/qempack/release_fixture.h"
#include "tests/qempack/synthetic_installer.h"
#include "tools/qempack/extract.h"
#include "tools/qempack/failure.h"
#include "tools/qempack/installer_file.h"

namespace {

namespace fs = std::filesystem;
using hardening::GiveToNobody;
using hardening::ReadBytes;
using hardening::Scratch;
using hardening::TreeOf;
using hardening::WriteBytes;
using qempack::ExtractInstaller;
using qempack::Failure;
using qempack::MemorySource;
using qempack::OpenInstaller;
using qempack_test::MakeInstaller;
using qempack_test::SyntheticEntry;
using qempack_test::SyntheticInstaller;

// What an extract says when it stops; "" when it ends well.
std::string ExtractInto(const SyntheticInstaller& made, const fs::path& out) {
    const MemorySource source(made.bytes);
    try {
        ExtractInstaller(source, OpenInstaller(source, "i.run"), "i.run", out, {});
    } catch (const Failure& e) {
        return e.what();
    }
    return "";
}

std::vector<std::string> NamesIn(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

struct LinkCase {
    const char* what;
    std::vector<SyntheticEntry> entries;
    std::vector<std::string> directories;  // made below the destination first
    std::string link;                      // below the destination, to the other folder
    std::string written;                   // what lands in the other folder through it
};

void PrintTo(const LinkCase& c, std::ostream* out) {
    *out << c.what;
}

class LinkInDestination : public testing::TestWithParam<LinkCase> {};

// A link another user put where a directory entry goes leads nothing into
// the folder it points to; a link of the user running qempack is that
// user's choice and is followed.
TEST_P(LinkInDestination, IsFollowedOnlyWhenItIsTheUsersOwn) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to give a link to another user";
    const LinkCase& c = GetParam();
    const SyntheticInstaller made = MakeInstaller(c.entries);
    Scratch scratch;
    const fs::path out = scratch / "out";
    const fs::path other = scratch / "other";
    WriteBytes(other / "F.TXT", "old");
    fs::create_directories(out);
    for (const std::string& dir : c.directories) fs::create_directories(out / dir);
    fs::create_symlink(other, out / c.link);
    GiveToNobody(out / c.link);

    const std::string said = ExtractInto(made, out);
    EXPECT_NE(said.find(": it is a symbolic link that belongs to user nobody; qempack, run by "
                        "user root, follows only links of that user, so nothing is written "
                        "through it"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find((out / c.link).string()), std::string::npos) << said;
    EXPECT_EQ(TreeOf(other), (std::map<std::string, std::string>{{"F.TXT", "old"}}));
    EXPECT_TRUE(fs::is_symlink(out / c.link));

    // The program says so and fails.
    const fs::path installer = scratch / "i.run";
    WriteBytes(installer, std::string(made.bytes.begin(), made.bytes.end()));
    const qempack_test::Outcome run =
        qempack_test::RunProgram({QEMPACK_EXE, "extract", "-q", installer.string(), out.string()});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("belongs to user nobody"), std::string::npos) << run.err;
    EXPECT_EQ(TreeOf(other), (std::map<std::string, std::string>{{"F.TXT", "old"}}));

    // The same link made by root is root's own.
    ASSERT_EQ(lchown((out / c.link).c_str(), 0, 0), 0);
    EXPECT_EQ(ExtractInto(made, out), "");
    EXPECT_EQ(TreeOf(other)[c.written], "new");
}

const SyntheticEntry kNewF = {SyntheticEntry::kFile, "F.TXT", "new"};
const SyntheticEntry kD1 = {SyntheticEntry::kDirectory, "D1", ""};

INSTANTIATE_TEST_SUITE_P(
    Links, LinkInDestination,
    testing::Values(
        LinkCase{"directory_entry", {kD1, kNewF}, {}, "D1", "F.TXT"},
        LinkCase{"other_case", {kD1, kNewF}, {}, "d1", "F.TXT"},
        LinkCase{"last_part",
                 {kD1, {SyntheticEntry::kDirectory, "D1\\IMG", ""}, kNewF},
                 {"D1"},
                 "D1/IMG",
                 "F.TXT"},
        LinkCase{"part_on_the_way",
                 {{SyntheticEntry::kDirectory, "D1\\IMG", ""}, kNewF},
                 {},
                 "D1",
                 "IMG/F.TXT"},
        LinkCase{
            "word_form", {kD1, {SyntheticEntry::kWordForm, "F.TX_", "new"}}, {}, "D1", "F.TXC"}),
    [](const testing::TestParamInfo<LinkCase>& p) { return std::string(p.param.what); });

// A file is written as a new file that takes the name at its end: a hard
// link at the name loses that name, its other names keep what they hold.
TEST(ExtractSafety, OtherNamesOfAHardLinkKeepTheirContent) {
    const SyntheticInstaller made =
        MakeInstaller({{SyntheticEntry::kFile, "A.TXT", "alpha"},
                       {SyntheticEntry::kDirectory, "DOCS", ""},
                       {SyntheticEntry::kWordForm, "README.TX_", "read me"}});
    Scratch scratch;
    const fs::path out = scratch / "out";
    WriteBytes(scratch / "keep-a", "kept a");
    WriteBytes(scratch / "keep-readme", "kept readme");
    fs::create_directories(out / "DOCS");
    fs::create_hard_link(scratch / "keep-a", out / "A.TXT");
    fs::create_hard_link(scratch / "keep-readme", out / "DOCS" / "readme.txc");
    GiveToNobody(scratch / "keep-a");

    EXPECT_EQ(ExtractInto(made, out), "");
    EXPECT_EQ(ReadBytes(scratch / "keep-a"), "kept a");
    EXPECT_EQ(ReadBytes(scratch / "keep-readme"), "kept readme");
    EXPECT_EQ(fs::hard_link_count(scratch / "keep-a"), 1u);
    EXPECT_EQ(fs::hard_link_count(scratch / "keep-readme"), 1u);
    EXPECT_EQ(TreeOf(out), (std::map<std::string, std::string>{{"A.TXT", "alpha"},
                                                               {"DOCS/readme.txc", "read me"}}));
}

// The disk fills up while a file is written over an older one: the old one
// stays as it was, and neither the new one nor its temporary file is left.
TEST(ExtractSafety, AFullDiskKeepsTheOldFileAndNoPartOfTheNew) {
    std::string why;
    if (!hardening::PrivateMounts(&why)) GTEST_SKIP() << why;
    Scratch scratch;
    const fs::path out = scratch / "out";
    hardening::MountSmallDisk(out, 64 * 1024);
    WriteBytes(out / "BIG.BIN", "old content");
    WriteBytes(out / "DOCS" / "BIG.BIN", "old content below");
    for (const char* dir : {"", "DOCS"}) {
        std::vector<SyntheticEntry> entries = {{SyntheticEntry::kFile, "A.TXT", "alpha"}};
        if (*dir) entries.push_back({SyntheticEntry::kDirectory, dir, ""});
        entries.push_back({SyntheticEntry::kFile, "BIG.BIN", hardening::Pattern(1 << 20, 7)});
        entries.push_back({SyntheticEntry::kFile, "C.TXT", "not reached"});
        const std::string said = ExtractInto(MakeInstaller(entries), out);
        const fs::path where = *dir ? out / dir : out;
        EXPECT_EQ(said,
                  "cannot write " + (where / "BIG.BIN").string() + ": No space left on device")
            << dir;
        EXPECT_EQ(NamesIn(where), (*dir ? std::vector<std::string>{"BIG.BIN"}
                                        : std::vector<std::string>{"A.TXT", "BIG.BIN", "DOCS"}))
            << dir;
    }
    EXPECT_EQ(ReadBytes(out / "BIG.BIN"), "old content");
    EXPECT_EQ(ReadBytes(out / "DOCS" / "BIG.BIN"), "old content below");
}

}  // namespace
