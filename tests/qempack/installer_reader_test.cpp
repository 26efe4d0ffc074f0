// Reading built installers: finding the block, telling whole from damaged,
// unpacking as the installer would, listing. Installers here are made in
// memory, so every kind of damage is cheap to make.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "tests/qempack/release_fixture.h"
#include "tests/qempack/synthetic_installer.h"
#include "tools/qempack/check.h"
#include "tools/qempack/extract.h"
#include "tools/qempack/failure.h"
#include "tools/qempack/installer_file.h"
#include "tools/qempack/listing.h"
#include "tools/qempack/word_form.h"

namespace qempack {
namespace {

namespace fs = std::filesystem;
using qempack_test::MakeInstaller;
using qempack_test::ReadFile;
using qempack_test::ScratchFolder;
using qempack_test::SyntheticEntry;
using qempack_test::SyntheticInstaller;
using qempack_test::TreeOf;
using qempack_test::WriteFile;

// The release most tests here share. Files after DOCS land in it, so the payload holds A.TXT at 0
// (6 bytes), README.TX_ at 6 (10 bytes stored as 20), EMPTY at 26 (none) and B.BIN at 26 (3000),
// 3026 bytes in all. The offsets and sizes written out in the tests follow from this table, so a
// change here means changing them too.
const std::vector<SyntheticEntry> kRelease = {
    {SyntheticEntry::kFile, "A.TXT", "alpha\n"},
    {SyntheticEntry::kDirectory, "DOCS", ""},
    {SyntheticEntry::kWordForm, "README.TX_", "read me\n\x01\xFF"},
    {SyntheticEntry::kFile, "EMPTY", ""},
    {SyntheticEntry::kFile, "B.BIN", std::string(3000, '\xB2')},
};

// Entry indices of kRelease's files in a CheckReport's `files`.
constexpr size_t kA = 0, kReadme = 1, kEmpty = 2, kB = 3;

CheckReport CheckBytes(const std::vector<uint8_t>& bytes) {
    const MemorySource source(bytes);
    return CheckInstaller(source, OpenInstaller(source, "i"));
}

TEST(InstallerReader, FindsTheBlockBehindADecoy) {
    // Code that happens to hold the marker, followed by nonsense, comes first.
    std::string decoy(reinterpret_cast<const char*>(package_format::kMagic), 8);
    // The bytes behind the false marker make no valid block, so the search has to go on past its
    // first match instead of reporting a damaged installer.
    decoy += std::string(200, '\xFF');
    const SyntheticInstaller made = MakeInstaller(kRelease, "code " + decoy + " code");
    const MemorySource source(made.bytes);
    const Installer installer = OpenInstaller(source, "i");
    EXPECT_EQ(installer.blockAt, made.blockAt);
    EXPECT_EQ(installer.payloadOffset, made.payloadOffset);
    // The word form stores two bytes for each byte of content, hence 2 * 10 for README.TX_; the
    // sum is 3026. With nothing appended, the payload is exactly as long as its entries.
    EXPECT_EQ(installer.entriesLength, 6u + 2 * 10 + 3000);
    EXPECT_EQ(installer.payloadLength, installer.entriesLength);
    EXPECT_EQ(installer.block.entries.size(), 5u);
}

TEST(InstallerReader, RefusesFilesWithoutAUsableBlock) {
    const std::vector<uint8_t> plain(10000, 'x');
    EXPECT_THROW(
        {
            try {
                OpenInstaller(MemorySource(plain), "plain");
            } catch (const Failure& e) {
                EXPECT_STREQ(e.what(),
                             "plain: not an installer made by qempack (no package block)");
                // Thrown again so that EXPECT_THROW sees it: the inner catch checks the text, the
                // outer macro checks that a Failure came at all.
                throw;
            }
        },
        Failure);
    // Cut inside the block itself.
    SyntheticInstaller made = MakeInstaller(kRelease);
    // The cut leaves the marker and the start of the block but not all five entries, so the block
    // is recognized and reported as damaged, unlike the plain file above, which has none.
    made.bytes.resize(made.blockAt + 4200);
    try {
        OpenInstaller(MemorySource(made.bytes), "cut");
        // Reached only if opening succeeds; without it a reader that accepts the cut block would
        // pass the test.
        FAIL();
    } catch (const Failure& e) {
        EXPECT_STREQ(e.what(),
                     "cut: the package block is damaged: the package block of 5 entries "
                     "is cut short (at byte 18)");
    }
}

TEST(Check, TellsWholeFromShortDamagedAndExtra) {
    const SyntheticInstaller made = MakeInstaller(kRelease);
    const CheckReport whole = CheckBytes(made.bytes);
    EXPECT_TRUE(whole.Whole());
    EXPECT_EQ(whole.extraBytes, 0u);
    // Five entries but four reports: the directory has no bytes to check and gets none. That is
    // why kReadme is 1 although README.TX_ is the third entry.
    ASSERT_EQ(whole.files.size(), 4u);

    // Truncated: the last entry is short.
    std::vector<uint8_t> truncated = made.bytes;
    // The payload ends the file, so the 100 bytes are lost from B.BIN, which keeps 2900 of its
    // 3000.
    truncated.resize(truncated.size() - 100);
    const CheckReport cut = CheckBytes(truncated);
    EXPECT_FALSE(cut.Whole());
    EXPECT_EQ(cut.files[kB].state, EntryState::kShort);
    EXPECT_EQ(cut.files[kB].present, 2900u);
    EXPECT_EQ(cut.files[kA].state, EntryState::kWhole);

    // Truncated into an earlier entry: that one is short, the rest missing,
    // an empty entry in between still whole.
    std::vector<uint8_t> deep = made.bytes;
    // Thirteen payload bytes stay: all 6 of A.TXT and 7 of the 20 of README.TX_. EMPTY starts at
    // 26, past the end, but needs no bytes and so counts as whole, while B.BIN has none of its
    // bytes and is missing rather than short.
    deep.resize(made.payloadOffset + 6 + 7);
    const CheckReport deepCut = CheckBytes(deep);
    EXPECT_EQ(deepCut.files[kReadme].state, EntryState::kShort);
    EXPECT_EQ(deepCut.files[kEmpty].state, EntryState::kWhole);
    EXPECT_EQ(deepCut.files[kB].state, EntryState::kMissing);

    // One flipped byte: that entry alone is damaged.
    std::vector<uint8_t> flipped = made.bytes;
    // Skips A.TXT (6) and README.TX_ (20) to hit byte 1500 of B.BIN. The length stays right, so
    // only the checksum can tell.
    flipped[made.payloadOffset + 6 + 20 + 1500] ^= 0x01;
    const CheckReport damaged = CheckBytes(flipped);
    EXPECT_FALSE(damaged.Whole());
    EXPECT_EQ(damaged.files[kB].state, EntryState::kDamaged);
    EXPECT_EQ(damaged.files[kA].state, EntryState::kWhole);
    EXPECT_EQ(damaged.files[kReadme].state, EntryState::kWhole);

    // Bytes appended are extra, never damage.
    std::vector<uint8_t> appended = made.bytes;
    appended.insert(appended.end(), 17, '!');
    const CheckReport extra = CheckBytes(appended);
    EXPECT_TRUE(extra.Whole());
    EXPECT_EQ(extra.extraBytes, 17u);

    // Cut inside the program image.
    std::vector<uint8_t> image = made.bytes;
    // Ends the file 3 bytes before the payload starts. The block lies earlier in the image and can
    // still be read, so opening succeeds and reports the cut through ImageCut instead of throwing.
    image.resize(made.payloadOffset - 3);
    const MemorySource source(image);
    const Installer inImage = OpenInstaller(source, "i");
    EXPECT_TRUE(inImage.ImageCut());
    EXPECT_EQ(CheckInstaller(source, inImage).files[kA].state, EntryState::kMissing);
}

TEST(Check, DescribesEachProblemAndSumsUp) {
    const SyntheticInstaller made = MakeInstaller(kRelease);
    std::vector<uint8_t> bytes = made.bytes;
    bytes[made.payloadOffset] ^= 0x20;
    bytes.resize(bytes.size() - 1000);
    const MemorySource source(bytes);
    const Installer installer = OpenInstaller(source, "i.run");
    const std::string text =
        DescribeCheck(CheckInstaller(source, installer), installer, "i.run", false);
    EXPECT_EQ(text,
              fmt::format("i.run: entry 1 \"A.TXT\": damaged (checksum {:08x}, packed as {:08x})\n"
                          "i.run: entry 5 \"DOCS\\B.BIN\": short (2000 of 3000 bytes)\n"
                          "i.run: payload NOT whole: 1 damaged, 1 short\n",
                          CheckInstaller(source, installer).files[0].checksum,
                          installer.block.entries[0].checksum));
    // A file cut early: one line says where it ends and what it takes,
    // however many entries; -v names each.
    for (const auto& [kept, said] : std::vector<std::pair<size_t, std::string>>{
             {6 + 7,
              "it ends inside entry 3 \"DOCS\\README.TXC\" (7 of its 20 bytes), and the 1 entry "
              "after it is missing (-v names each)"},
             {6,
              "it ends before entry 3 \"DOCS\\README.TXC\": it and the 1 entry after it are "
              "missing (-v names each)"}}) {
        std::vector<uint8_t> cut = made.bytes;
        cut.resize(made.payloadOffset + kept);
        const MemorySource cutSource(cut);
        const Installer cutShort = OpenInstaller(cutSource, "i.run");
        const CheckReport report = CheckInstaller(cutSource, cutShort);
        EXPECT_EQ(DescribeCheck(report, cutShort, "i.run", false),
                  "i.run: payload NOT whole: " + said + "\n");
        const std::string each = DescribeCheck(report, cutShort, "i.run", true);
        EXPECT_NE(each.find("i.run: entry 5 \"DOCS\\B.BIN\": missing (3000 bytes)\n"),
                  std::string::npos)
            << each;
    }

    std::vector<uint8_t> appended = made.bytes;
    appended.push_back('x');
    const MemorySource more(appended);
    const Installer longer = OpenInstaller(more, "i.run");
    EXPECT_EQ(DescribeCheck(CheckInstaller(more, longer), longer, "i.run", false),
              "i.run: 1 extra bytes behind the last entry (copied by the installer, never read)\n"
              "i.run: payload whole and unchanged (5 entries, 3026 bytes)\n");
}

// A table the installer would misread: each damage is named.
TEST(Check, NamesAnInconsistentTable) {
    // The changes are made in the decoded block, which is then encoded again and copied over the
    // old one in place. The copy does not grow the file, so the new block must not be longer than
    // the old.
    SyntheticInstaller made = MakeInstaller(kRelease);
    auto& entries = made.block.entries;
    entries[0].name = "..";
    entries[3].offset = 1;
    entries[4].kind = 7;
    const std::vector<uint8_t> block = EncodeBlock(made.block);
    std::copy(block.begin(), block.end(), made.bytes.begin() + static_cast<long>(made.blockAt));
    const MemorySource source(made.bytes);
    const Installer installer = OpenInstaller(source, "i");
    // Opening accepts such a table; its faults are found here, all of them in one pass rather than
    // only the first. The expected offset 26 is 6 for A.TXT plus 20 for README.TX_, the directory
    // adding nothing.
    EXPECT_EQ(TableProblems(installer),
              (std::vector<std::string>{
                  "entry 1 \"..\": its name is . or .., not a name",
                  "entry 4 \"EMPTY\": offset 1 is not 26, the sum of the sizes before it",
                  "entry 5 \"B.BIN\": kind 7 is neither file (1), directory (0) nor link (2)"}));
    // The payload bytes were not touched, so it is the table alone that keeps the report from
    // being whole.
    EXPECT_FALSE(CheckInstaller(source, installer).Whole());
    ScratchFolder folder;
    // The table is judged before the destination is made, which is why not even the empty folder
    // exists afterwards.
    EXPECT_THROW(ExtractInstaller(source, installer, "i", folder / "out", {}), Failure);
    EXPECT_FALSE(fs::exists(folder / "out"));
}

TEST(Extract, MakesTheTreeTheInstallerMakes) {
    const SyntheticInstaller made = MakeInstaller(kRelease);
    const MemorySource source(made.bytes);
    ScratchFolder folder;
    ExtractInstaller(source, OpenInstaller(source, "i"), "i", folder / "out", {});
    // README.TX_ comes out under a name ending in C, with its 20 stored bytes decoded back to 10.
    // EMPTY is made although it has no bytes to write.
    EXPECT_EQ(TreeOf(folder / "out"), (std::vector<std::pair<std::string, std::string>>{
                                          {"A.TXT", "alpha\n"},
                                          {"DOCS/B.BIN", std::string(3000, '\xB2')},
                                          {"DOCS/EMPTY", ""},
                                          {"DOCS/README.TXC", "read me\n\x01\xFF"}}));
}

// Each directory entry is made from the destination, through directories
// made before it, matched apart from case as the installer matches them.
TEST(Extract, GoesDownNestedDirectoriesAsTheInstallerDoes) {
    // The second entry writes docs in lower case and must enter the DOCS made by the first, not
    // make a folder beside it. The fourth gives its whole path from the destination although the
    // run is then inside DOCS/IMG.
    const SyntheticInstaller made = MakeInstaller({{SyntheticEntry::kDirectory, "DOCS", ""},
                                                   {SyntheticEntry::kDirectory, "docs\\IMG", ""},
                                                   {SyntheticEntry::kFile, "LOGO.PNG", "png"},
                                                   {SyntheticEntry::kDirectory, "DOCS\\IMG\\X", ""},
                                                   {SyntheticEntry::kFile, "A", "a"}});
    const MemorySource source(made.bytes);
    ScratchFolder folder;
    ExtractInstaller(source, OpenInstaller(source, "i"), "i", folder / "out", {});
    EXPECT_EQ(TreeOf(folder / "out"), (std::vector<std::pair<std::string, std::string>>{
                                          {"DOCS/IMG/LOGO.PNG", "png"}, {"DOCS/IMG/X/A", "a"}}));
    // The listing works out the same paths from the table alone, without a destination to look at.
    const std::string listed = ListText(OpenInstaller(source, "i"));
    EXPECT_NE(listed.find("DOCS/IMG/X/A\n"), std::string::npos) << listed;

    // A directory whose parent no entry made stops the run, as the
    // installer's MakeDir would.
    const SyntheticInstaller orphan = MakeInstaller(
        {{SyntheticEntry::kDirectory, "GONE\\IMG", ""}, {SyntheticEntry::kFile, "A", "a"}});
    const MemorySource orphanSource(orphan.bytes);
    EXPECT_THROW(ExtractInstaller(orphanSource, OpenInstaller(orphanSource, "i"), "i",
                                  folder / "orphan", {}),
                 Failure);
    // The missing parent is not made on the way: only an entry that names GONE itself would make
    // it.
    EXPECT_FALSE(fs::exists(folder / "orphan/GONE"));

    // A part that climbs out makes the table one nothing is extracted from.
    const SyntheticInstaller climbing =
        MakeInstaller({{SyntheticEntry::kDirectory, "DOCS", ""},
                       {SyntheticEntry::kDirectory, "DOCS\\..\\..", ""},
                       {SyntheticEntry::kFile, "A", "a"}});
    const MemorySource climbingSource(climbing.bytes);
    const Installer installer = OpenInstaller(climbingSource, "i");
    // The name has two such parts but yields one problem, so an entry's name is reported once.
    EXPECT_EQ(TableProblems(installer),
              (std::vector<std::string>{
                  "entry 2 \"DOCS\\..\\..\": its name has the part \"..\" that is . or .., not a "
                  "name"}));
    EXPECT_THROW(ExtractInstaller(climbingSource, installer, "i", folder / "climb", {}), Failure);
    EXPECT_FALSE(fs::exists(folder / "climb"));
}

TEST(Extract, ReplacesWhatIsThereAsTheInstallerWould) {
    const SyntheticInstaller made = MakeInstaller(kRelease);
    const MemorySource source(made.bytes);
    ScratchFolder folder;
    const fs::path out = folder / "out";
    // A file of another case is matched and replaced; an existing directory
    // of another case is entered; a symbolic link is replaced, not followed.
    WriteFile(out / "a.txt", "old");
    fs::create_directories(out / "Docs");
    WriteFile(folder / "elsewhere", "keep");
    // If the link were followed, the 3000 bytes of B.BIN would land in elsewhere, outside the
    // destination; the last check of this test looks for that.
    fs::create_symlink(folder / "elsewhere", out / "Docs" / "B.BIN");
    ExtractInstaller(source, OpenInstaller(source, "i"), "i", out, {});
    // Contents are new, but a.txt and Docs keep the case they had on disk, since a match reuses
    // the name it finds. README.TXC and EMPTY had no match and take the case of the table.
    EXPECT_EQ(TreeOf(out), (std::vector<std::pair<std::string, std::string>>{
                               {"Docs/B.BIN", std::string(3000, '\xB2')},
                               {"Docs/EMPTY", ""},
                               {"Docs/README.TXC", "read me\n\x01\xFF"},
                               {"a.txt", "alpha\n"}}));
    EXPECT_FALSE(fs::is_symlink(out / "Docs" / "B.BIN"));
    EXPECT_EQ(ReadFile(folder / "elsewhere"), "keep");
}

TEST(Extract, StopsAtADamagedEntryWithoutWritingIt) {
    const SyntheticInstaller made = MakeInstaller(kRelease);
    std::vector<uint8_t> bytes = made.bytes;
    // Changes the last byte of B.BIN, the last entry. The length is still right, so the run starts
    // and writes the earlier entries before the checksum stops it.
    bytes.back() ^= 0xFF;
    const MemorySource source(bytes);
    ScratchFolder folder;
    try {
        ExtractInstaller(source, OpenInstaller(source, "i"), "i", folder / "out", {});
        FAIL();
    } catch (const Failure& e) {
        EXPECT_TRUE(std::string(e.what()).starts_with("i: entry 5 \"DOCS\\B.BIN\" is damaged"))
            << e.what();
    }
    // What came before is there; the damaged entry and its temporary file are not.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder / "out" / "DOCS")) {
        names.push_back(entry.path().filename().string());
    }
    // A directory iterator gives names in no set order, so they are sorted before the comparison.
    // Listing every name also shows a temporary file left behind.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"EMPTY", "README.TXC"}));

    // A payload cut short is refused before anything is written.
    std::vector<uint8_t> cut = made.bytes;
    // One missing byte shows from the lengths alone, so the refusal comes earlier than for a wrong
    // checksum and the destination is not even made.
    cut.resize(cut.size() - 1);
    const MemorySource shortSource(cut);
    EXPECT_THROW(
        ExtractInstaller(shortSource, OpenInstaller(shortSource, "i"), "i", folder / "none", {}),
        Failure);
    EXPECT_FALSE(fs::exists(folder / "none"));
}

// The file docs matches the entry DOCS apart from case. Unlike a file in the place of a file, it
// is not replaced: the run stops and the content stays.
TEST(Extract, RefusesADirectoryEntryBlockedByAFile) {
    const SyntheticInstaller made = MakeInstaller(kRelease);
    const MemorySource source(made.bytes);
    ScratchFolder folder;
    WriteFile(folder / "out" / "docs", "a file");
    EXPECT_THROW(ExtractInstaller(source, OpenInstaller(source, "i"), "i", folder / "out", {}),
                 Failure);
    EXPECT_EQ(ReadFile(folder / "out" / "docs"), "a file");
}

TEST(WordForm, DecodesWordsAsTheInstallerDoes) {
    const std::vector<std::pair<uint16_t, uint8_t>> cases = {
        {0, 0}, {255, 255}, {256, 1}, {510, 255}, {511, 1}, {32767, 127}, {32768, 0}, {65535, 255}};
    // Up to 32767 the cases fit taking off 255 until the word is at most 255: 511 - 255 - 255 = 1,
    // and 32767 - 128 * 255 = 127. From 32768 on they fit the low byte alone: 0x8000 gives 0,
    // 0xFFFF gives 255.
    for (const auto& [word, byte] : cases) EXPECT_EQ(DecodedByte(word), byte) << word;
    // A stored word of odd length drops its last byte.
    SyntheticInstaller made =
        MakeInstaller({{SyntheticEntry::kFile, "ODD.TX_", std::string("A\0B\0C", 5)}});
    // The entry is made as kFile so that its five bytes are stored as they stand; kWordForm would
    // have doubled them. The name ending in TX_ is enough to have them decoded on extraction: the
    // words 0x0041 and 0x0042 give AB, and the lone C is dropped.
    const MemorySource source(made.bytes);
    ScratchFolder folder;
    ExtractInstaller(source, OpenInstaller(source, "i"), "i", folder.path(), {});
    EXPECT_EQ(ReadFile(folder / "ODD.TXC"), "AB");
}

TEST(List, ShowsSettingsTableAndPayload) {
    SyntheticInstaller made = MakeInstaller(kRelease);
    // Four bytes behind the entries make the payload 3026 + 4 = 3030, so the listing has to show
    // both the full length and the surplus.
    made.bytes.insert(made.bytes.end(), 4, '\0');
    const MemorySource source(made.bytes);
    const Installer installer = OpenInstaller(source, "i");
    const std::string text = ListText(installer);
    EXPECT_NE(text.find("releaser  TESTERS\n"), std::string::npos) << text;
    EXPECT_NE(text.find("viewer    \\VIEW.EXE\n"), std::string::npos);
    EXPECT_NE(text.find("payload   3030 bytes (4 behind the last entry)\n"), std::string::npos);
    // The columns are entry number, kind, offset and stored size: README.TX_ starts after the 6
    // bytes of A.TXT and takes 20, not the 10 it decodes to.
    EXPECT_NE(text.find("\n    3  word-form           6          20  "), std::string::npos) << text;
    EXPECT_NE(text.find("\n    2  directory                                    DOCS/\n"),
              std::string::npos);
    EXPECT_NE(text.find("DOCS/README.TXC (stored as README.TX_)"), std::string::npos);
    const std::string json = ListJson(installer);
    EXPECT_NE(json.find("\"payload_length\": 3030,"), std::string::npos) << json;
    // A directory has no bytes in the payload, so its object ends after the path, without the
    // offset, size and checksum a file has.
    EXPECT_NE(json.find("{\"index\": 2, \"kind\": \"directory\", \"name\": \"DOCS\", \"path\": "
                        "\"DOCS\"}"),
              std::string::npos);
    EXPECT_NE(json.find("{\"index\": 3, \"kind\": \"word-form\", \"name\": \"README.TX_\", "
                        "\"path\": \"DOCS/README.TXC\", \"offset\": 6, \"size\": 20, \"crc32\": "),
              std::string::npos)
        << json;
}

}  // namespace
}  // namespace qempack

namespace qempack {
namespace {

// Only a host installer reads its command line.
TEST(List, NamesTheOptionsOfAHostInstallerOnly) {
    SyntheticInstaller made = MakeInstaller(kRelease);
    const std::string options = "options   --help, --list, --check, --target DIR";
    {
        const MemorySource source(made.bytes);
        EXPECT_NE(ListText(OpenInstaller(source, "i")).find(options), std::string::npos);
    }
    // Changes the target byte inside the finished installer, so both listings come from the same
    // release and differ in nothing else.
    made.bytes[made.blockAt + package_format::kTargetAt] = package_format::kTargetDos;
    const MemorySource source(made.bytes);
    const std::string text = ListText(OpenInstaller(source, "i"));
    EXPECT_NE(text.find("target    dos\n"), std::string::npos) << text;
    // Looks for the bare word rather than the full line, so an options line with any other text
    // would fail too.
    EXPECT_EQ(text.find("options"), std::string::npos) << text;
}

}  // namespace
}  // namespace qempack
