// DOS names for a tree's files and folders: the rule's cases, its promises
// (a name DOS takes, unique in its folder, whatever order the folder is read
// in), a tree planned with dos_names = "shorten", the refusal without it,
// `list` on a manifest, and what `init` says of such a folder.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "tests/qempack/release_fixture.h"
#include "tools/qempack/dos_short_names.h"
#include "tools/qempack/entry_names.h"
#include "tools/qempack/failure.h"
#include "tools/qempack/release.h"

namespace qempack {
namespace {

namespace fs = std::filesystem;
using qempack_test::HostSettings;
using qempack_test::Outcome;
using qempack_test::ReadFile;
using qempack_test::RunProgram;
using qempack_test::ScratchFolder;
using qempack_test::TreeEntry;
using qempack_test::WriteFile;
using qempack_test::WriteManifest;

// Exercises DosNamesOf, which turns a folder's names on disk into DOS names, first directly and
// then through the whole program. The direct tests feed it lists of names and check the answers
// with NameProblem and FoldedName, for validity and for clashes. The others write small trees into
// a scratch folder and follow the names through ReadManifest and PlanRelease, or through qempack
// run as a separate program for list, build and init. Expected messages, rows and step lists are
// spelled out in full, so file contents, manifest line numbers and name order in the fixtures all
// matter.
const std::string kQempack = QEMPACK_EXE;

// Swaps the first "host", quotes included (6 characters), for "dos", so both targets share the
// other settings and the same line numbers. If the fixture's text ever lacks it, find gives npos
// and replace throws std::out_of_range.
std::string DosSettings() {
    std::string settings = HostSettings();
    return settings.replace(settings.find("\"host\""), 6, "\"dos\"");
}

// A folder's names on disk, a trailing '/' marking a folder, and the DOS
// name each gets.
struct Folder {
    // Labels a failure and, through CaseName, names the test, so no two cases may share a text.
    const char* what;
    // Each pair keeps a name beside its answer because DosNamesOf answers by position. Disk names
    // are UTF-8 and DOS names are code page 437 bytes: é is C3h A9h on the left and 82h on the
    // right.
    std::vector<std::pair<std::string, std::string>> names;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in Folder's namespace.
void PrintTo(const Folder& folder, std::ostream* out) {
    *out << folder.what;
}

// Undoes the table's shorthand: ".config/" becomes the name ".config" with directory set. The flag
// matters because a file's DOS name may not end in '_' while a folder's may.
std::vector<DiskName> DiskNamesOf(const Folder& folder) {
    std::vector<DiskName> disk;
    for (const auto& [name, dos] : folder.names) {
        const bool directory = name.ends_with('/');
        disk.push_back(DiskName{directory ? name.substr(0, name.size() - 1) : name, directory});
    }
    return disk;
}

// Every name a DOS installer can create, none twice in the folder.
void ExpectInstallable(const std::vector<DiskName>& disk, const std::vector<std::string>& dos) {
    // Holds folded names, so two that differ only in case count as one name.
    std::set<std::string> seen;
    for (size_t i = 0; i < dos.size(); ++i) {
        // An empty answer means accepted. This also covers names such as CON or TEMPINST.QEM,
        // which fit 8.3 and are refused all the same.
        EXPECT_EQ(NameProblem(dos[i], Target::kDos), "") << disk[i].utf8 << " -> " << dos[i];
        if (!disk[i].directory) {
            // A last '_' marks word form in a file, and DecodedName turns such a name into
            // another, README.TX_ into README.TXC.
            EXPECT_NE(dos[i].back(), '_') << disk[i].utf8 << " -> " << dos[i];
        }
        EXPECT_TRUE(seen.insert(FoldedName(dos[i])).second) << "twice: " << dos[i];
    }
}

// Each parameter is a whole folder, since its names compete with one another. A name that is valid
// once in upper case keeps itself, as Setup.Exe does with SETUP.EXE, unless a twin already holds
// that name. Others are reduced to what DOS takes, cut, and given '~' and a number: "Read Me
// First.txt" becomes README~1.TXT.
class DosNameRule : public testing::TestWithParam<Folder> {};

// Checks the table in its own order, then in shuffled ones. The answers must follow from the set
// of names alone: README.TXT keeps its name against readme.txt even though the table lists it
// second.
TEST_P(DosNameRule, GivesEachNameItsOwnInAnyOrder) {
    std::vector<DiskName> disk = DiskNamesOf(GetParam());
    std::vector<std::string> expected;
    for (const auto& [name, dos] : GetParam().names) expected.push_back(dos);
    EXPECT_EQ(DosNamesOf(disk), expected);
    ExpectInstallable(disk, DosNamesOf(disk));

    // The order a folder is read in plays no part.
    std::vector<size_t> order(disk.size());
    // Shuffling positions instead of names keeps the way back to the table: order[k] is the row
    // that ended up at place k.
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    // The fixed seed brings a failing order up again on the next run.
    std::mt19937 random(7);
    for (int round = 0; round < 5; ++round) {
        std::shuffle(order.begin(), order.end(), random);
        std::vector<DiskName> shuffled;
        for (const size_t i : order) shuffled.push_back(disk[i]);
        const std::vector<std::string> names = DosNamesOf(shuffled);
        for (size_t k = 0; k < order.size(); ++k) {
            // If order[0] is 2, shuffled[0] is the table's third row, so names[0] must be that
            // row's DOS name.
            EXPECT_EQ(names[k], expected[order[k]]) << shuffled[k].utf8;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DosNameRule,
    testing::Values(Folder{"long names",
                           {{"Read Me First.txt", "README~1.TXT"},
                            {"abcdefghij.txt", "ABCDEF~1.TXT"},
                            {"archive.longext", "ARCHIV~1.LON"},
                            {"averyveryverylongname", "AVERYV~1"}}},
                    Folder{"valid names kept in upper case, a case twin shortened",
                           {{"readme.txt", "README~1.TXT"},
                            {"README.TXT", "README.TXT"},
                            {"Setup.Exe", "SETUP.EXE"},
                            {"data", "DATA"}}},
                    Folder{"a name on disk with a tail is kept and skipped",
                           {{"README~1.TXT", "README~1.TXT"}, {"Read Me.txt", "README~2.TXT"}}},
                    Folder{"dots",
                           {{"data.tar.gz", "DATATA~1.GZ"},
                            {"a.b.c", "AB~1.C"},
                            {"trailing.", "TRAILI~1"},
                            {"v1.2", "V1.2"},
                            {"v1.2.3", "V12~1.3"}}},
                    Folder{"spaces",
                           {{"My Game.exe", "MYGAME~1.EXE"}, {" ", "_~1"}, {"a b", "AB~1"}}},
                    Folder{"leading dots",
                           {{".config/", "CONFIG~1"},
                            {".hidden.txt", "HIDDEN~1.TXT"},
                            {"...", "_~1"},
                            {".x", "X~1"}}},
                    Folder{"device names and the installer's own names",
                           {{"con.txt", "CON~1.TXT"},
                            {"NUL", "NUL~1"},
                            {"com1", "COM1~1"},
                            {"Lpt9.doc", "LPT9~1.DOC"},
                            {"aux/", "AUX~1"},
                            {"TEMPINST.QEM", "TEMPIN~1.QEM"},
                            {"tempunp.tmp", "TEMPUN~1.TMP"}}},
                    Folder{"characters DOS refuses",
                           {{"a+b=c.txt", "A_B_C~1.TXT"},
                            {"[x].txt", "_X_~1.TXT"},
                            {"semi;colon", "SEMI_C~1"},
                            {"back\\slash", "BACK_S~1"},
                            {"bell\x07", "BELL_~1"},
                            {"what?.txt", "WHAT_~1.TXT"}}},
                    Folder{"characters outside ASCII",
                           {{"Caf\xC3\xA9 M\xC3\xBCsik.ogg", "CAF_M_~1.OGG"},
                            {"\xE6\x97\xA5\xE6\x9C\xAC.txt", "__~1.TXT"},
                            // DOSBox cannot make an e acute on a drive it mounts;
                            // an a acute it makes.
                            {"CAF\xC3\xA9.DAT", "CAF_~1.DAT"},
                            {"a\xC3\xA1.dat", "A\xA0.DAT"},
                            {"bad\xFF.bin", "BAD_~1.BIN"}}},
                    Folder{"a trailing '_' marks word form in a file, not in a folder",
                           {{"SETUP.EX_", "SETUP~1.EX"},
                            {"notes.tx_x", "NOTES~1.TX"},
                            {"file.___", "FILE~1"},
                            {"KEEP_/", "KEEP_"},
                            {"FILE_", "FILE_~1"}}},
                    Folder{"files and folders share a folder's names",
                           {{"Long Name 1/", "LONGNA~1"},
                            {"Long Name 2", "LONGNA~2"},
                            {"LONGNA~3", "LONGNA~3"},
                            {"long name 4", "LONGNA~4"}}},
                    Folder{"bases that cut to one name share the numbers",
                           {{"abcdefgh1.txt", "ABCDEF~1.TXT"},
                            {"abcdefgh2.txt", "ABCDEF~2.TXT"},
                            {"abcdefghi.txt", "ABCDEF~3.TXT"},
                            {"abcdefxx.text", "ABCDEF~1.TEX"}}},
                    Folder{"many clashes: ~1 to ~9, then ~10 with one character less",
                           {{"Soundtrack 01.ogg", "SOUNDT~1.OGG"},
                            {"Soundtrack 02.ogg", "SOUNDT~2.OGG"},
                            {"Soundtrack 03.ogg", "SOUNDT~3.OGG"},
                            {"Soundtrack 04.ogg", "SOUNDT~4.OGG"},
                            {"Soundtrack 05.ogg", "SOUNDT~5.OGG"},
                            {"Soundtrack 06.ogg", "SOUNDT~6.OGG"},
                            {"Soundtrack 07.ogg", "SOUNDT~7.OGG"},
                            {"Soundtrack 08.ogg", "SOUNDT~8.OGG"},
                            {"Soundtrack 09.ogg", "SOUNDT~9.OGG"},
                            {"Soundtrack 10.ogg", "SOUND~10.OGG"},
                            {"Soundtrack 11.ogg", "SOUND~11.OGG"},
                            {"Soundtrack 12.ogg", "SOUND~12.OGG"},
                            {"Soundtrack 12.mid", "SOUNDT~1.MID"}}},
                    Folder{"a name on disk takes its number from the shortened ones",
                           {{"Soundtrack 08.ogg", "SOUNDT~8.OGG"},
                            {"Soundtrack 09.ogg", "SOUNDT~9.OGG"},
                            {"Soundtrack 10.ogg", "SOUND~11.OGG"},
                            {"Soundtrack 11.ogg", "SOUND~12.OGG"},
                            {"Soundtrack 01.ogg", "SOUNDT~1.OGG"},
                            {"Soundtrack 02.ogg", "SOUNDT~2.OGG"},
                            {"Soundtrack 03.ogg", "SOUNDT~3.OGG"},
                            {"Soundtrack 04.ogg", "SOUNDT~4.OGG"},
                            {"Soundtrack 05.ogg", "SOUNDT~5.OGG"},
                            {"Soundtrack 06.ogg", "SOUNDT~6.OGG"},
                            {"Soundtrack 07.ogg", "SOUNDT~7.OGG"},
                            {"sound~10.ogg", "SOUND~10.OGG"}}}),
    [](const testing::TestParamInfo<Folder>& p) { return qempack_test::CaseName(p.param.what); });

// Takes the numbers to four digits. The base gives way as the tail grows, LEVELD~1, LEVEL~10,
// LEVE~100, LEV~1000, and each result stays at eight characters.
TEST(DosNameRule, ThousandsOfClashingNamesStayUniqueAndGrowTheirTails) {
    std::vector<DiskName> disk;
    for (int i = 0; i < 3000; ++i) {
        // Padding to four digits makes name order equal counting order, so index i gets number i +
        // 1 and names[99] ends in ~100. Without it, 10 would sort before 2.
        disk.push_back(DiskName{fmt::format("Level Data {:04}.map", i), false});
    }
    const std::vector<std::string> names = DosNamesOf(disk);
    ExpectInstallable(disk, names);
    EXPECT_EQ(names[0], "LEVELD~1.MAP");
    EXPECT_EQ(names[9], "LEVEL~10.MAP");
    EXPECT_EQ(names[99], "LEVE~100.MAP");
    EXPECT_EQ(names[999], "LEV~1000.MAP");
    EXPECT_EQ(names[2999], "LEV~3000.MAP");
}

// "d NAME" for a directory entry, else the installed path; '\'-separated.
std::vector<std::string> Steps(const Release& release) {
    // Keeps the release's own order, so one comparison checks the names, the nesting and that a
    // folder comes before what it holds.
    std::vector<std::string> steps;
    for (const PlannedEntry& entry : release.entries) {
        steps.push_back((entry.kind == EntryKind::kDirectory ? "d " : "") + entry.installedPath);
    }
    return steps;
}

// The contents count as much as the names: list prints sizes, so "read me" has to stay 7 bytes and
// "three" 5. Six names at three depths need shortening. GAME.EXE and notes.o already fit, and
// notes.o is there for the "*.o" exclude pattern to drop.
void WriteGameTree(const ScratchFolder& folder) {
    WriteFile(folder / "game/Read Me.txt", "read me");
    WriteFile(folder / "game/GAME.EXE", "MZ");
    WriteFile(folder / "game/Music Files/Track 01.ogg", "one");
    WriteFile(folder / "game/Music Files/Track 02.ogg", "two");
    WriteFile(folder / "game/Music Files/Disc Two/Track 01.ogg", "three");
    WriteFile(folder / "game/Music Files/notes.o", "excluded");
}

TEST(DosNames, AShortenedTreeNamesEveryFolderAndFileAtEveryDepth) {
    ScratchFolder folder;
    WriteGameTree(folder);
    const std::string tree =
        TreeEntry("game", "name = \"GAME\"\nexclude = [\"*.o\"]\ndos_names = \"shorten\"\n");
    const Release release = PlanRelease(ReadManifest(WriteManifest(folder, DosSettings() + tree)));
    // A folder's files come before its subfolders. Numbers start again in each folder, so Track
    // 01.ogg is TRACK0~1.OGG both in Music Files and in Disc Two. Deeper paths carry the shortened
    // names of the folders above them.
    EXPECT_EQ(Steps(release),
              (std::vector<std::string>{
                  "d GAME", "GAME\\GAME.EXE", "GAME\\README~1.TXT", "d GAME\\MUSICF~1",
                  "GAME\\MUSICF~1\\TRACK0~1.OGG", "GAME\\MUSICF~1\\TRACK0~2.OGG",
                  "d GAME\\MUSICF~1\\DISCTW~1", "GAME\\MUSICF~1\\DISCTW~1\\TRACK0~1.OGG"}));
    // Index 2 is GAME\README~1.TXT in the steps above. The source keeps the name on disk, since
    // that is the file to be read.
    EXPECT_EQ(release.entries[2].source, folder / "game/Read Me.txt");

    // A host release keeps the names on disk: the setting does nothing there.
    const Release host = PlanRelease(ReadManifest(WriteManifest(folder, HostSettings() + tree)));
    // The steps and their order match the DOS release one for one; only the names differ.
    EXPECT_EQ(Steps(host),
              (std::vector<std::string>{
                  "d GAME", "GAME\\GAME.EXE", "GAME\\Read Me.txt", "d GAME\\Music Files",
                  "GAME\\Music Files\\Track 01.ogg", "GAME\\Music Files\\Track 02.ogg",
                  "d GAME\\Music Files\\Disc Two", "GAME\\Music Files\\Disc Two\\Track 01.ogg"}));
}

// Returns the failure's whole text, whether reading or planning raised it, so a test can compare
// all reported problems at once. A manifest that plans gives "(planned)", which cannot be mistaken
// for an expected message. Exceptions of other types pass through and fail the test.
std::string PlanProblems(const fs::path& manifest) {
    try {
        PlanRelease(ReadManifest(manifest));
    } catch (const Failure& e) {
        return e.what();
    }
    return "(planned)";
}

TEST(DosNames, WithoutShortenTheFirstTwentyAreNamedWithACountAndTheWayOut) {
    ScratchFolder folder;
    for (int i = 1; i <= 24; ++i) {
        WriteFile(folder / fmt::format("big/Level {:02}.map", i), "map");
    }
    WriteFile(folder / "big/GOOD.TXT", "good");
    WriteFile(folder / "big/Long Folder/x.txt", "x");
    WriteFile(folder / "big/con.txt", "a device, refused on every target");
    const fs::path manifest = WriteManifest(folder, DosSettings() + TreeEntry("big"));
    std::string expected = manifest.string() +
                           ":10: big/con.txt: the name is the DOS device name CON\n" +
                           manifest.string() +
                           ":10: the tree big holds 25 names that DOS cannot hold (8.3: up to 8 "
                           "characters, then '.' and up to 3; no space, none of \"*+,;<=>?[]|, no "
                           "letter beyond ASCII such as \u00e9, which DOSBox cannot make):\n";
    for (int i = 1; i <= 20; ++i) expected += fmt::format("  Level {:02}.map\n", i);
    expected += "  and 5 more\n" + manifest.string() +
                ":10: dos_names = \"shorten\" in this tree entry gives each one an 8.3 name of its "
                "own (`qempack list " +
                manifest.string() + "` shows them); or rename or exclude them";
    EXPECT_EQ(PlanProblems(manifest), expected);

    // With it, the release plans; the hand-written name of the tree itself
    // is still the maker's to mend.
    const fs::path shortened = WriteManifest(
        folder,
        DosSettings() + TreeEntry("big", "dos_names = \"shorten\"\nname = \"BIG FOLDER\"\n"));
    EXPECT_EQ(PlanProblems(shortened),
              shortened.string() +
                  ":12: big: entry name \"BIG FOLDER\" has a space, which DOS names cannot hold");
}

TEST(DosNames, ListOnAManifestShowsEachSourceBesideItsInstalledName) {
    ScratchFolder folder;
    WriteGameTree(folder);
    // The tree entry gives no name here, so the listed paths start inside the folder, without GAME
    // in front.
    const fs::path manifest = WriteManifest(
        folder,
        DosSettings() + TreeEntry("game", "exclude = [\"*.o\"]\ndos_names = \"shorten\"\n"));
    const Outcome listed = RunProgram({kQempack, "list", manifest.string()});
    // A failed run ends the test here with its error output, since the rows below would have
    // nothing to be found in.
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    EXPECT_TRUE(listed.out.starts_with("manifest  " + manifest.string() +
                                       " (planned, not built)\ntarget    dos\n"))
        << listed.out;
    // Rows are compared with their spacing. The name column spans 32 characters here: 30 for the
    // longest name and two spaces. Folders end in '/' and show no size, and paths use '/' where
    // installedPath has '\'.
    for (const char* row :
         {"    2  file                7  README~1.TXT                    game/Read Me.txt\n",
          "    3  directory              MUSICF~1/                       game/Music Files\n",
          "    6  directory              MUSICF~1/DISCTW~1/              game/Music Files/Disc "
          "Two\n",
          "    7  file                5  MUSICF~1/DISCTW~1/TRACK0~1.OGG  game/Music Files/Disc "
          "Two/Track 01.ogg\n"}) {
        EXPECT_NE(listed.out.find(row), std::string::npos) << row << "in\n" << listed.out;
    }
    const Outcome json = RunProgram({kQempack, "list", "--json", manifest.string()});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    // Has to agree with row 2 of the plain listing in index, name, size and source.
    EXPECT_NE(json.out.find("{\"index\": 2, \"kind\": \"file\", \"name\": \"README~1.TXT\", "
                            "\"path\": \"README~1.TXT\", \"size\": 7, \"source\": \"game/Read "
                            "Me.txt\"}"),
              std::string::npos)
        << json.out;

    // The installer built from it installs the names the plan showed.
    const fs::path installer = folder / "GAME.EXE";
    const Outcome built =
        RunProgram({kQempack, "build", "-q", manifest.string(), "-o", installer.string()});
    ASSERT_EQ(built.exitCode, 0) << built.err;
    const Outcome fromInstaller = RunProgram({kQempack, "list", installer.string()});
    // This listing is read from the built installer and not from the manifest, so it shows that
    // the shortened names were really packed.
    EXPECT_NE(fromInstaller.out.find("MUSICF~1/DISCTW~1/TRACK0~1.OGG"), std::string::npos)
        << fromInstaller.out;
}

TEST(DosNames, InitOffersShortenForAFolderWithNamesDosCannotTake) {
    ScratchFolder folder;
    WriteGameTree(folder);
    // Lies beside the game folder, not in it, so the manifest does not become one of the names
    // init looks at.
    const fs::path manifest = folder / "release.toml";
    const Outcome init =
        RunProgram({kQempack, "init", (folder / "game").string(), "-o", manifest.string()});
    ASSERT_EQ(init.exitCode, 0) << init.err;
    // Read Me.txt, Music Files, Disc Two, the three tracks; notes.o and
    // GAME.EXE are 8.3.
    EXPECT_NE(init.out.find("\n  dos:    6 of the folder's names DOS cannot take as they stand; "
                            "for target \"dos\", uncomment dos_names = \"shorten\"\n"),
              std::string::npos)
        << init.out;
    std::string text = ReadFile(manifest);
    // The offer is a commented-out setting with its own remark behind it, so taking away the
    // leading "# " is enough to switch it on.
    const std::string offered =
        "# dos_names = \"shorten\"       # for target \"dos\": 8.3 names for the names DOS "
        "cannot take (6 here)\n";
    const size_t at = text.find(offered);
    // Has to end the test when the line is missing, because at is used as a position next and
    // replace throws on npos.
    ASSERT_NE(at, std::string::npos) << text;

    // Taken up, with the target changed, it builds as it stands.
    text.replace(at, 2, "");
    // The "# " had to go first, while at still pointed to it. Later edits search afresh because
    // each one changes the length of the text. The counts 17 and 20 are the lengths of the texts
    // searched for, spaces and quotes included.
    text.replace(text.find("target   = \"host\""), 17, "target   = \"dos\"");
    text.replace(text.find("compression = \"zstd\""), 20, "compression = \"deflate\"");
    WriteFile(manifest, text);
    const Outcome built = RunProgram(
        {kQempack, "build", "-q", manifest.string(), "-o", (folder / "GAME.EXE").string()});
    EXPECT_EQ(built.exitCode, 0) << built.err;

    // A folder of 8.3 names is not told of it.
    WriteFile(folder / "plain/README.TXT", "r");
    // A subfolder belongs in this check because init counts names at every depth, as it did with
    // Disc Two.
    WriteFile(folder / "plain/SUB/A.DAT", "a");
    const Outcome plain = RunProgram(
        {kQempack, "init", (folder / "plain").string(), "-o", (folder / "plain.toml").string()});
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    // Searching for the bare word catches the hint in whatever wording; the next check does the
    // same for the written manifest.
    EXPECT_EQ(plain.out.find("dos"), std::string::npos) << plain.out;
    EXPECT_EQ(ReadFile(folder / "plain.toml").find("dos_names"), std::string::npos);
}

}  // namespace
}  // namespace qempack
