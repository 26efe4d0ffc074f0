// The manifest reader: what a good manifest gives, and one clear message,
// with the line at fault, for each way a manifest can be wrong.
#include "tools/qempack/manifest.h"

#include <gtest/gtest.h>

#include "tests/qempack/release_fixture.h"
#include "tools/qempack/failure.h"

namespace qempack {
namespace {

using qempack_test::DirectoryEntry;
using qempack_test::FileEntry;
using qempack_test::HostSettings;
using qempack_test::ScratchFolder;
using qempack_test::WordFormEntry;
using qempack_test::WriteManifest;

// Gives the whole message for a manifest with this text. A manifest that is accepted gives a fixed
// sentence instead, which matches no expected message, so the case fails and shows why.
std::string ReadProblems(const std::string& text) {
    ScratchFolder folder;
    try {
        ReadManifest(WriteManifest(folder, text));
    } catch (const Failure& e) {
        // The scratch folder's path differs from run to run. With "M" in its place, messages can
        // be compared whole.
        const std::string prefix = (folder / "release.toml").string();
        std::string message = e.what();
        // Keep only the part after the file name, which tests name by line.
        for (size_t at; (at = message.find(prefix)) != std::string::npos;) {
            message.replace(at, prefix.size(), "M");
        }
        return message;
    }
    return "(read without complaint)";
}

TEST(Manifest, ReadsSettingsAndEntriesInOrder) {
    ScratchFolder folder;
    const auto path =
        WriteManifest(folder,
                      "target = \"dos\"\nreleaser = \"\u263AFACE\"\ndate = \"28-02-98\"\n"
                      "time = \"02:20\"\nviewer = '\\DOCS\\VIEW.EXE'\nsplash = \"art/bg.ans\"\n"
                      "image_size = 23232\n" +
                          FileEntry("A.TXT", "files/a.txt") + DirectoryEntry("DOCS") +
                          WordFormEntry("READ.ME_", "/abs/readme"));
    const Manifest manifest = ReadManifest(path);
    EXPECT_EQ(manifest.target, Target::kDos);
    // The literal is split because a hex escape takes in every hex digit that follows, and F, A, C
    // and E are all hex digits.
    EXPECT_EQ(manifest.releaser,
              "\x01"
              "FACE");  // the glyph's code
    EXPECT_EQ(manifest.viewer, "\\DOCS\\VIEW.EXE");
    // A relative path is taken from the manifest's folder, not from the working folder. The last
    // entry shows the other side: an absolute path is kept as written.
    EXPECT_EQ(manifest.splash, folder.path() / "art/bg.ans");
    EXPECT_EQ(manifest.imageSize, 23232u);
    // Must hold before the entries are indexed, so a wrong count ends the test here.
    ASSERT_EQ(manifest.entries.size(), 3u);
    EXPECT_EQ(manifest.entries[0].kind, EntryKind::kFile);
    EXPECT_EQ(manifest.entries[0].source, folder.path() / "files/a.txt");
    EXPECT_EQ(manifest.entries[0].line, 9);
    EXPECT_EQ(manifest.entries[1].kind, EntryKind::kDirectory);
    EXPECT_TRUE(manifest.entries[1].source.empty());
    EXPECT_EQ(manifest.entries[2].kind, EntryKind::kWordForm);
    EXPECT_EQ(manifest.entries[2].name, "READ.ME_");
    EXPECT_EQ(manifest.entries[2].source, "/abs/readme");
}

// The message is compared in full, so a change of wording or of line number in the reader needs
// the same change here.
struct BadManifest {
    const char* what;
    std::string text;
    std::string message;
};

void PrintTo(const BadManifest& bad, std::ostream* out) {
    *out << bad.what;
}

class ManifestRefusal : public testing::TestWithParam<BadManifest> {};

TEST_P(ManifestRefusal, NamesFileAndLine) {
    EXPECT_EQ(ReadProblems(GetParam().text), GetParam().message) << GetParam().what;
}

const std::string kOneFile = FileEntry("A.TXT", "a.txt");  // lines 7-11 after the settings

// Takes out the first match, which the text must contain, or erase throws. Passing the line with
// its newline removes it entirely, and later lines move up by one.
std::string Without(std::string text, const std::string& line) {
    text.erase(text.find(line), line.size());
    return text;
}

// Changes the first match and nothing else. As long as neither string holds a newline, all line
// numbers stay as they were. A missing match makes replace throw.
std::string Replacing(std::string text, const std::string& line, const std::string& by) {
    return text.replace(text.find(line), line.size(), by);
}

TEST(Manifest, WithoutSplashTheTitleDefaultsToTheFolderName) {
    ScratchFolder folder;
    // The spaces before the equals sign must match the settings exactly for the line to be found.
    const std::string noSplash = Without(HostSettings(), "splash   = \"blank.bin\"\n") + kOneFile;
    const Manifest plain = ReadManifest(WriteManifest(folder, noSplash));
    EXPECT_TRUE(plain.splash.empty());
    // The default is cut to 40 characters, the longest title the reader accepts from a manifest,
    // so a long folder name is shortened instead of refused.
    EXPECT_EQ(plain.title, folder.path().filename().string().substr(0, 40));

    // The title goes in front because a key written after [[entry]] would belong to that entry.
    const Manifest titled =
        ReadManifest(WriteManifest(folder, "title = \"\u263A Caf\u00E9\"\n" + noSplash));
    EXPECT_EQ(titled.title, "\x01 Caf\x82");  // glyphs, as the screen shows them
}

INSTANTIATE_TEST_SUITE_P(
    Table, ManifestRefusal,
    testing::Values(
        BadManifest{"unknown setting", HostSettings() + "colour = 3\n" + kOneFile,
                    "M:7: unknown setting 'colour'"},
        BadManifest{"unknown entry key", HostSettings() + kOneFile + "mode = 7\n",
                    "M:12: unknown entry key 'mode' (an entry has kind, name, source and, for a "
                    "tree, exclude, dos_names and links)"},
        BadManifest{"wrong type", Replacing(HostSettings() + kOneFile, "\"TESTERS\"", "5"),
                    "M:2: releaser name must be a string"},
        BadManifest{"missing setting",
                    Without(HostSettings() + kOneFile, "releaser = \"TESTERS\"\n"),
                    "M:1: missing the releaser name (releaser = ...)"},
        BadManifest{"title over 40",
                    HostSettings() + "title = \"" + std::string(41, 't') + "\"\n" + kOneFile,
                    "M:7: title must have 1 to 40 characters, not 41"},
        BadManifest{"empty title", HostSettings() + "title = \"\"\n" + kOneFile,
                    "M:7: title must have 1 to 40 characters, not 0"},
        BadManifest{"title not a string", HostSettings() + "title = 7\n" + kOneFile,
                    "M:7: title must be a string"},
        BadManifest{"title outside CP437", HostSettings() + "title = \"\u540D\"\n" + kOneFile,
                    "M:7: title \"\u540D\" has a character that CP437 lacks"},
        BadManifest{"missing entry name", Without(HostSettings() + kOneFile, "name = \"A.TXT\"\n"),
                    "M:8: missing entry name (name = ...)"},
        BadManifest{"file without source",
                    Without(HostSettings() + kOneFile, "source = \"a.txt\"\n"),
                    "M:8: missing entry source (source = ...)"},
        BadManifest{"directory with source",
                    Replacing(HostSettings() + kOneFile, "\"file\"", "\"directory\""),
                    "M:11: a directory entry takes no source"},
        BadManifest{"unknown kind", Replacing(HostSettings() + kOneFile, "\"file\"", "\"link\""),
                    "M:9: entry kind must be \"file\", \"directory\", \"word-form\" or "
                    "\"tree\", not \"link\""},
        BadManifest{"exclude on a file", HostSettings() + kOneFile + "exclude = [\"*.o\"]\n",
                    "M:12: only a tree entry takes exclude"},
        BadManifest{"exclude not a list",
                    HostSettings() + qempack_test::TreeEntry("dist", "exclude = \"*.o\"\n"),
                    "M:11: exclude must be a list of patterns ([\"*.o\", ...])"},
        BadManifest{"exclude pattern not text",
                    HostSettings() + qempack_test::TreeEntry("dist", "exclude = [\"*.o\", 3]\n"),
                    "M:11: each exclude pattern must be a string that is not empty"},
        BadManifest{"dos_names on a file", HostSettings() + kOneFile + "dos_names = \"shorten\"\n",
                    "M:12: only a tree entry takes dos_names"},
        BadManifest{"dos_names neither refuse nor shorten",
                    HostSettings() + qempack_test::TreeEntry("dist", "dos_names = \"truncate\"\n"),
                    "M:11: dos_names must be \"refuse\" or \"shorten\", not \"truncate\""},
        BadManifest{"dos_names not text",
                    HostSettings() + qempack_test::TreeEntry("dist", "dos_names = true\n"),
                    "M:11: dos_names must be \"refuse\" or \"shorten\""},
        BadManifest{"tree without source", HostSettings() + "\n[[entry]]\nkind = \"tree\"\n",
                    "M:8: missing entry source (source = ...)"},
        BadManifest{"unknown target", Replacing(HostSettings() + kOneFile, "\"host\"", "\"amiga\""),
                    "M:1: target must be \"host\", \"dos\" or \"windows\", not \"amiga\""},
        BadManifest{"releaser over 10",
                    Replacing(HostSettings() + kOneFile, "TESTERS", "ELEVENCHARS"),
                    "M:2: releaser name must have 1 to 10 characters, not 11"},
        BadManifest{"empty releaser", Replacing(HostSettings() + kOneFile, "TESTERS", ""),
                    "M:2: releaser name must have 1 to 10 characters, not 0"},
        BadManifest{"date over 15",
                    Replacing(HostSettings() + kOneFile, "28-02-98", "the 28th of February"),
                    "M:3: release date must have 0 to 15 characters, not 20"},
        BadManifest{"name outside CP437",
                    Replacing(HostSettings() + kOneFile, "A.TXT", "\u540D.TXT"),
                    "M:10: entry name \"\u540D.TXT\" has a character that CP437 lacks"},
        BadManifest{"image_size zero", HostSettings() + "image_size = 0\n" + kOneFile,
                    "M:7: image_size must be 1 to 2147483647, not 0"},
        BadManifest{"image_size text", HostSettings() + "image_size = \"big\"\n" + kOneFile,
                    "M:7: image_size must be an integer"},
        BadManifest{"no entries", HostSettings(),
                    "M: no [[entry]]: a release needs at least one entry"},
        BadManifest{"entry not a table list", HostSettings() + "entry = 5\n",
                    "M:7: entry must be a list of tables ([[entry]])"},
        BadManifest{"TOML syntax", HostSettings() + "viewer = \n" + kOneFile,
                    "M:7: Error while parsing key-value pair: expected value, saw '\\n'"},
        BadManifest{"every problem at once",
                    Replacing(Replacing(HostSettings() + kOneFile, "TESTERS", "ELEVENCHARS"),
                              "\"file\"", "\"link\""),
                    "M:2: releaser name must have 1 to 10 characters, not 11\n"
                    "M:9: entry kind must be \"file\", \"directory\", \"word-form\" or "
                    "\"tree\", not \"link\""}),
    [](const testing::TestParamInfo<BadManifest>& p) {
        // GoogleTest wants parameter names that are unique and made of letters, digits and
        // underscores, so the description cannot serve as it is, and two cases must not share one.
        return qempack_test::CaseName(p.param.what);
    });

TEST(Manifest, MissingFileIsNamed) {
    try {
        // ReadProblems cannot be used for this, as it writes a manifest before reading it.
        ReadManifest("/nonexistent/release.toml");
        // Reached when nothing was thrown. It marks the test as failed and returns, without
        // throwing anything the handler below could catch.
        FAIL();
    } catch (const Failure& e) {
        // No line number here, since there was no text to count lines in.
        EXPECT_STREQ(e.what(), "/nonexistent/release.toml: cannot read the manifest: no such file");
    }
}

}  // namespace
}  // namespace qempack
