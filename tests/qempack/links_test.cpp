// Symbolic links in trees as planning packs them under each `links`
// setting, the stored form of a link's text, and links through list, check
// and extract of a built installer, crafted tables included.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/qempack/release_fixture.h"
#include "tests/qempack/synthetic_installer.h"
#include "tools/qempack/extract.h"
#include "tools/qempack/failure.h"
#include "tools/qempack/installer_file.h"
#include "tools/qempack/link_text.h"
#include "tools/qempack/release.h"

namespace qempack {
namespace {

namespace fs = std::filesystem;
using qempack_test::HostSettings;
using qempack_test::Outcome;
using qempack_test::RunProgram;
using qempack_test::ScratchFolder;
using qempack_test::TreeEntry;
using qempack_test::WriteFile;
using qempack_test::WriteManifest;

// The program's path comes from the build as a macro. The test of a built tree is the one that
// runs it; the others call planning, reading and extraction in this process.
const std::string kQempack = QEMPACK_EXE;

// A tool's tree: libexec/tool, doc/a.txt, and the one link each case adds.
void WriteTool(const ScratchFolder& folder) {
    WriteFile(folder / "dist/libexec/tool", "#!/bin/sh\necho tool\n");
    WriteFile(folder / "dist/doc/a.txt", "alpha\n");
    // This file lies beside dist, not in it, so a link in dist/doc reaches it with
    // "../../outside.txt": one step up to dist, one more to the folder. Its 8 bytes, newline
    // included, are the size a later test expects of a followed link.
    WriteFile(folder / "outside.txt", "outside\n");
}

// "d NAME", "NAME -> TEXT" for a link, else the installed path.
std::vector<std::string> Steps(const Release& release) {
    // The planned order is kept, so comparing two lists of steps checks the order of entries as
    // well as their paths. A link's text is the one planned for the installer, which can differ
    // from the text on disk.
    std::vector<std::string> steps;
    for (const PlannedEntry& entry : release.entries) {
        if (entry.kind == EntryKind::kDirectory) {
            steps.push_back("d " + entry.installedPath);
        } else if (entry.kind == EntryKind::kLink) {
            steps.push_back(entry.installedPath + " -> " + entry.linkTarget);
        } else {
            steps.push_back(entry.installedPath);
        }
    }
    return steps;
}

// A case either gives steps and leaves refusal empty, or gives a refusal and no steps. The test
// goes by refusal alone to choose which of the two it checks.
struct LinkCase {
    const char* what;
    const char* at;                  // the link, below dist/
    std::string target;              // its text; "@" stands for the scratch folder
    const char* links;               // the tree's setting, "" for the default
    const char* release;             // the manifest's target
    std::vector<std::string> steps;  // planned, or empty when refused
    std::string refusal;             // a part of the message when refused
};

void PrintTo(const LinkCase& c, std::ostream* out) {
    *out << c.what;
}

class TreeLink : public testing::TestWithParam<LinkCase> {};

TEST_P(TreeLink, IsPackedOrRefusedAsTheSettingSays) {
    const LinkCase& c = GetParam();
    ScratchFolder folder;
    WriteTool(folder);
    std::string target = c.target;
    if (target.starts_with("@")) target = folder.path().string() + target.substr(1);
    fs::create_directories((folder / "dist" / c.at).parent_path());
    fs::create_symlink(target, folder / "dist" / c.at);
    std::string settings = HostSettings();
    settings.replace(settings.find("\"host\""), 6, "\"" + std::string(c.release) + "\"");
    const std::string extra =
        std::string(c.links).empty() ? "" : "links = \"" + std::string(c.links) + "\"\n";
    const fs::path manifest =
        WriteManifest(folder, settings + TreeEntry("dist", "name = \"REL\"\n" + extra));
    std::string refusal;
    std::vector<std::string> steps;
    try {
        steps = Steps(PlanRelease(ReadManifest(manifest)));
    } catch (const Failure& e) {
        refusal = e.what();
    }
    if (c.refusal.empty()) {
        EXPECT_EQ(refusal, "");
        EXPECT_EQ(steps, c.steps);
    } else {
        EXPECT_NE((refusal + "\n").find(c.refusal), std::string::npos) << refusal;
        // The message names the link as the manifest names the tree, and its text.
        EXPECT_NE(refusal.find(": dist/" + std::string(c.at) + " is a symbolic link to " + target),
                  std::string::npos)
            << refusal;
    }
}

// The plan of WriteTool's tree without a link, under the name REL. A folder comes before what it
// holds, and the cases below insert their link by position: 1 is right after REL itself, 3 is
// right after REL\doc\a.txt.
const std::vector<std::string> kBase = {"d REL", "d REL\\doc", "REL\\doc\\a.txt", "d REL\\libexec",
                                        "REL\\libexec\\tool"};

// Returns a copy of steps with more put in before index at, so kBase itself stays as it is. The
// index must not exceed the length of steps.
std::vector<std::string> With(std::vector<std::string> steps, size_t at,
                              std::vector<std::string> more) {
    steps.insert(steps.begin() + static_cast<long>(at), more.begin(), more.end());
    return steps;
}

// The advice that ends several refusals, kept once so that the cases agree on its wording.
const std::string kFollowHint = "set links = \"follow\" on the tree";

INSTANTIATE_TEST_SUITE_P(
    Cases, TreeLink,
    testing::Values(
        LinkCase{"in-tree relative", "bin/tool", "../libexec/tool", "", "host",
                 With(kBase, 1, {"d REL\\bin", "REL\\bin\\tool -> ../libexec/tool"}), ""},
        LinkCase{"in-tree absolute made relative", "bin/tool", "@/dist/libexec/tool", "", "host",
                 With(kBase, 1, {"d REL\\bin", "REL\\bin\\tool -> ../libexec/tool"}), ""},
        LinkCase{"in-tree with dots on the way", "doc/b.txt", "./../doc//a.txt", "", "host",
                 With(kBase, 3, {"REL\\doc\\b.txt -> a.txt"}), ""},
        LinkCase{"leaving the tree",
                 "doc/out.txt",
                 "../../outside.txt",
                 "",
                 "host",
                 {},
                 "which leaves the tree (its \"..\" climbs past the tree's top); an installer "
                 "keeps only a link that stays inside its tree: " +
                     kFollowHint},
        LinkCase{"absolute outside the tree",
                 "doc/out.txt",
                 "@/outside.txt",
                 "",
                 "host",
                 {},
                 "which leaves the tree; an installer keeps only"},
        LinkCase{"dangling",
                 "doc/gone.txt",
                 "nothing.txt",
                 "",
                 "host",
                 {},
                 "which leads nowhere (nothing is at its target): exclude it\n"},
        LinkCase{"to a folder, kept", "docs", "doc", "keep", "host",
                 With(kBase, 1, {"REL\\docs -> doc"}), ""},
        LinkCase{"to a folder, followed", "docs", "doc", "follow", "host",
                 With(kBase, 3, {"d REL\\docs", "REL\\docs\\a.txt"}), ""},
        LinkCase{"to a file outside, followed", "doc/out.txt", "../../outside.txt", "follow",
                 "host", With(kBase, 3, {"REL\\doc\\out.txt"}), ""},
        LinkCase{"a loop, followed",
                 "doc/up",
                 "..",
                 "follow",
                 "host",
                 {},
                 "a folder that holds the link itself, so following it would never end"},
        LinkCase{"dangling, followed",
                 "doc/gone.txt",
                 "nothing.txt",
                 "follow",
                 "host",
                 {},
                 "which leads nowhere: exclude it\n"},
        LinkCase{"refused",
                 "bin/tool",
                 "../libexec/tool",
                 "refuse",
                 "host",
                 {},
                 "which links = \"refuse\" keeps out"},
        LinkCase{"dangling, refused",
                 "doc/gone.txt",
                 "nothing.txt",
                 "refuse",
                 "host",
                 {},
                 "which leads nowhere: exclude it\n"},
        LinkCase{"dos target",
                 "bin/TOOL",
                 "../libexec/tool",
                 "",
                 "dos",
                 {},
                 "which a dos release cannot hold: " + kFollowHint},
        LinkCase{"dangling, dos target",
                 "doc/GONE.TXT",
                 "nothing.txt",
                 "",
                 "dos",
                 {},
                 "which leads nowhere: exclude it\n"},
        LinkCase{"windows target",
                 "bin/tool",
                 "../libexec/tool",
                 "keep",
                 "windows",
                 {},
                 "which a windows release cannot hold: " + kFollowHint},
        LinkCase{"dos target, followed",
                 "doc/B.TXT",
                 "a.txt",
                 "follow",
                 "dos",
                 {"d REL", "d REL\\doc", "REL\\doc\\B.TXT", "REL\\doc\\a.txt", "d REL\\libexec",
                  "REL\\libexec\\tool"},
                 ""}),
    [](const testing::TestParamInfo<LinkCase>& p) { return qempack_test::CaseName(p.param.what); });

TEST(TreeLink, FollowedFileIsPackedFromWhatItPointsTo) {
    ScratchFolder folder;
    WriteTool(folder);
    // The text is read from the link's own folder, dist/doc, not from the test's working folder.
    fs::create_symlink("../../outside.txt", folder / "dist/doc/out.txt");
    const fs::path manifest =
        WriteManifest(folder, HostSettings() + TreeEntry("dist", "links = \"follow\"\n"));
    const Release release = PlanRelease(ReadManifest(manifest));
    // The tree has no name here, so the entry is looked up by its own name instead of an installed
    // path.
    const auto found = std::find_if(release.entries.begin(), release.entries.end(),
                                    [](const PlannedEntry& e) { return e.name == "out.txt"; });
    // Stops here if the entry is absent, since found would then be the end iterator and must not
    // be read.
    ASSERT_NE(found, release.entries.end());
    // Both sides must be fully resolved: the scratch folder's own path may run through a link, and
    // canonical removes that too.
    EXPECT_EQ(found->source, fs::canonical(folder / "outside.txt"));
    // The size of "outside\n", the target's content. The link's own text has 17 characters, so a
    // size taken from the link would show.
    EXPECT_EQ(found->size, 8);
}

TEST(TreeLink, SettingIsForTreesAndOneOfThree) {
    ScratchFolder folder;
    WriteTool(folder);
    // The file entry's source exists and its other keys are in order, which leaves links as the
    // one thing to object to.
    WriteFile(folder / "a.txt", "a");
    for (const auto& [entries, said] : std::vector<std::pair<std::string, std::string>>{
             {TreeEntry("dist", "links = \"copy\"\n"),
              "links must be \"keep\", \"follow\" or \"refuse\""},
             {"\n[[entry]]\nkind = \"file\"\nname = \"A\"\nsource = \"a.txt\"\nlinks = \"keep\"\n",
              "only a tree entry takes links"}}) {
        const fs::path manifest = WriteManifest(folder, HostSettings() + entries);
        try {
            ReadManifest(manifest);
            // Records the failure without leaving the loop, so the second manifest is still tried
            // after the first is wrongly accepted.
            ADD_FAILURE() << "read: " << entries;
        } catch (const Failure& e) {
            EXPECT_NE(std::string(e.what()).find(said), std::string::npos) << e.what();
        }
    }
}

// Depth is the number of folders between the tree's top and the link, and so the number of leading
// ".." the text may have: "../.." is good at depth 2, where it reaches the top, and refused at
// depth 1. The form is strict as well: "a/../b" never climbs out, yet it is refused because its
// ".." is not at the start, and so are empty parts, ".", a trailing slash and backslashes.
TEST(LinkText, StoredFormKeepsBelowTheLinksDepth) {
    struct Case {
        const char* text;
        size_t depth;
        bool good;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"a.txt", 0, true},
             {"sub/a.txt", 0, true},
             {"../libexec/tool", 1, true},
             {"..", 1, true},
             {"../..", 2, true},
             {"../..", 1, false},
             {"../../etc", 1, false},
             {"..", 0, false},
             {"/etc/passwd", 3, false},
             {"", 1, false},
             {"a/../b", 1, false},
             {"./a", 1, false},
             {"a//b", 1, false},
             {"a/", 1, false},
             {"a\\..\\..\\b", 1, false},
         }) {
        // An empty answer means the text is good; otherwise it says what is wrong, and is printed
        // when a case fails.
        EXPECT_EQ(LinkTextProblem(c.text, c.depth).empty(), c.good)
            << c.text << " at depth " << c.depth << ": " << LinkTextProblem(c.text, c.depth);
    }
    // Length is limited too: 256 plain letters hold nothing else to refuse.
    EXPECT_FALSE(LinkTextProblem(std::string(256, 'a'), 0).empty());
}

// A host installer whose table holds links, made in memory.
qempack_test::SyntheticInstaller CraftedInstaller(
    const std::vector<qempack_test::SyntheticEntry>& entries) {
    return qempack_test::MakeInstaller(entries);
}

using Kind = qempack_test::SyntheticEntry;

TEST(LinkText, ExtractRefusesACraftedEscapeBeforeWritingAnything) {
    // Each table has a harmless entry before the bad link. An extraction that judged entries one
    // at a time as it wrote them would already have left S or A.TXT behind. In the first table X
    // lies in S, at depth 1, and its text climbs twice.
    for (const std::vector<qempack_test::SyntheticEntry>& entries :
         std::vector<std::vector<qempack_test::SyntheticEntry>>{
             {{Kind::kDirectory, "S", ""}, {Kind::kLink, "X", "../../etc"}},
             {{Kind::kFile, "A.TXT", "a"}, {Kind::kLink, "X", "/etc"}},
             {{Kind::kDirectory, "S", ""}, {Kind::kLink, "X", "a/../../.."}},
         }) {
        ScratchFolder folder;
        const auto crafted = CraftedInstaller(entries);
        MemorySource source(crafted.bytes);
        const Installer installer = OpenInstaller(source, "crafted");
        // The table opens without complaint; the bad link is reported by this separate look at it.
        EXPECT_FALSE(TableProblems(installer).empty());
        // Extraction is called although the problems are already known, to show that it refuses by
        // itself and does not rely on its caller having asked.
        EXPECT_THROW(ExtractInstaller(source, installer, "crafted", folder / "out", {}), Failure);
        // An empty destination is accepted as well as none. The test for existence comes first
        // because is_empty throws on a path that is not there.
        EXPECT_TRUE(!fs::exists(folder / "out") || fs::is_empty(folder / "out"));
    }
}

TEST(LinkText, ExtractMakesNoLinkWhereAnotherLinkLeadsAndReplacesItsOwn) {
    ScratchFolder folder;
    // s/x -> .. then s/x/y -> ../..: the second would climb out of the
    // destination from where s/x really leads.
    const auto crafted = CraftedInstaller({{Kind::kDirectory, "S", ""},
                                           {Kind::kLink, "X", ".."},
                                           {Kind::kDirectory, "S\\X", ""},
                                           {Kind::kLink, "Y", "../.."}});
    MemorySource source(crafted.bytes);
    const Installer installer = OpenInstaller(source, "crafted");
    // Judged by text alone both links are good: X is in S, at depth 1, with one "..", and Y is in
    // S\X, at depth 2, with two. The refusals below therefore have to come from what extraction
    // meets on disk.
    EXPECT_TRUE(TableProblems(installer).empty());
    // Fresh: the directory S\X the table makes stands where the link would go.
    EXPECT_THROW(ExtractInstaller(source, installer, "crafted", folder / "fresh", {}), Failure);
    EXPECT_FALSE(fs::is_symlink(folder / "fresh/S/X"));
    // Over an earlier install's link S/X: it leads to the destination, and
    // no link is made through it.
    fs::create_directories(folder / "again/S");
    // From again/S this link leads to again itself, so anything written to S/X/Y would land at
    // again/Y, two folders higher than the table says.
    fs::create_symlink("..", folder / "again/S/X");
    EXPECT_THROW(ExtractInstaller(source, installer, "crafted", folder / "again", {}), Failure);
    EXPECT_FALSE(fs::is_symlink(folder / "again/Y"));
    // Nor may Y appear one level further up, outside the destination.
    EXPECT_FALSE(fs::is_symlink(folder / "Y"));
}

TEST(LinkText, ListCheckAndExtractOfABuiltTree) {
    ScratchFolder folder;
    WriteTool(folder);
    fs::create_directories(folder / "dist/bin");
    fs::create_symlink("../libexec/tool", folder / "dist/bin/tool");
    // The tree has no name and no links setting, so its entries lie at the top of the destination,
    // as out/bin/tool, and the link is kept by default.
    const fs::path manifest = WriteManifest(folder, HostSettings() + TreeEntry("dist"));
    const fs::path installer = folder / "install.run";
    const Outcome built =
        RunProgram({kQempack, "build", manifest.string(), "-o", installer.string(), "-q"});
    ASSERT_EQ(built.exitCode, 0) << built.err;
    const Outcome listed = RunProgram({kQempack, "list", installer.string()});
    EXPECT_NE(listed.out.find("  link  "), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("bin/tool -> ../libexec/tool\n"), std::string::npos) << listed.out;
    const Outcome json = RunProgram({kQempack, "list", installer.string(), "--json"});
    EXPECT_NE(json.out.find("\"kind\": \"link\""), std::string::npos) << json.out;
    EXPECT_NE(json.out.find("\"target\": \"../libexec/tool\""), std::string::npos) << json.out;
    EXPECT_EQ(RunProgram({kQempack, "check", installer.string(), "-q"}).exitCode, 0);

    // Extract twice: the second replaces its own link, and a plain file
    // put at the link's name meanwhile.
    const fs::path out = folder / "out";
    for (int run = 0; run < 2; ++run) {
        const Outcome extracted =
            RunProgram({kQempack, "extract", installer.string(), out.string(), "-q"});
        ASSERT_EQ(extracted.exitCode, 0) << extracted.err;
        ASSERT_TRUE(fs::is_symlink(out / "bin/tool"));
        EXPECT_EQ(fs::read_symlink(out / "bin/tool"), "../libexec/tool");
        // Reads through the link, which shows that its target was extracted too and that the
        // relative text leads there from out/bin.
        EXPECT_EQ(qempack_test::ReadFile(out / "bin/tool"), "#!/bin/sh\necho tool\n");
        // Opening a link's name for writing normally follows it, which would put "old" into
        // libexec/tool. With the link gone first, the second run finds a plain file at the name.
        fs::remove(out / "bin/tool");
        WriteFile(out / "bin/tool", "old");
    }
    // A directory at the link's name is not the link's to replace.
    fs::remove(out / "bin/tool");
    fs::create_directories(out / "bin/tool");
    const Outcome blocked =
        RunProgram({kQempack, "extract", installer.string(), out.string(), "-q"});
    EXPECT_EQ(blocked.exitCode, 1);
    EXPECT_NE(blocked.err.find("a directory of that name is in the way"), std::string::npos)
        << blocked.err;

    // A link's text changed in the payload is damage that check names.
    std::string bytes = qempack_test::ReadFile(installer);
    // The last match is taken as the stored text of the link. Position 3 in it is the "l" of
    // libexec, just behind "../".
    const size_t at = bytes.rfind("../libexec/tool");
    ASSERT_NE(at, std::string::npos);
    // One letter for another keeps the length, so nothing after it moves, and "../Libexec/tool"
    // still stays inside the tree. What check has to notice is the changed content alone.
    bytes[at + 3] = 'L';
    WriteFile(folder / "damaged.run", bytes);
    // Run without -q, since the finding is read from its standard output. It names the entry with
    // the stored backslash, where list shows a slash.
    const Outcome checked = RunProgram({kQempack, "check", (folder / "damaged.run").string()});
    EXPECT_EQ(checked.exitCode, 1);
    EXPECT_NE(checked.out.find("bin\\tool\": damaged"), std::string::npos) << checked.out;
}

}  // namespace
}  // namespace qempack
