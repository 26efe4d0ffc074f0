// What the reading commands refuse: a file that is no installer file at all
// (a named pipe, a device, a directory), refused at once, and an installer
// holding names the installer cannot use, which `check` fails and `list`
// marks as `build` would have refused them.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/qempack/release_fixture.h"
#include "tests/qempack/synthetic_installer.h"
#include "tools/qempack/package_block.h"

namespace {

namespace fs = std::filesystem;
namespace pf = package_format;
using qempack_test::MakeInstaller;
using qempack_test::Outcome;
using qempack_test::RunProgram;
using qempack_test::ScratchFolder;
using qempack_test::SyntheticEntry;
using qempack_test::SyntheticInstaller;
using qempack_test::WriteFile;

// The path of the program under test, a macro that the build has to define.
const std::string kQempack = QEMPACK_EXE;

// A command that blocks is ended here rather than by the test's timeout, so
// that a hang shows as this command's failure.
Outcome RunBounded(std::vector<std::string> args) {
    // When the 60 seconds run out, timeout exits with 124, which no test here expects; otherwise
    // it passes on the command's own exit code.
    args.insert(args.begin(), {"/usr/bin/timeout", "60", kQempack});
    return RunProgram(args);
}

// The label also becomes the end of the test's name, where GoogleTest takes only letters, digits
// and underscores.
struct Reading {
    const char* what;
    // The command's words around the input; "@IN@" stands for it and
    // "@DIR@" for the scratch folder.
    std::vector<std::string> words;
};

// GoogleTest finds this by the argument's type, so it must stay in the namespace of Reading;
// without it a failure would print the parameter's raw bytes.
void PrintTo(const Reading& reading, std::ostream* out) {
    *out << reading.what;
}

class SpecialInput : public testing::TestWithParam<Reading> {};

TEST_P(SpecialInput, IsRefusedAtOnce) {
    ScratchFolder folder;
    // Nobody ever writes to this pipe, so a plain open for reading would wait forever. That is the
    // hang which RunBounded turns into a failure.
    ASSERT_EQ(mkfifo((folder / "pipe").c_str(), 0644), 0);
    fs::create_directories(folder / "folder");
    // Each input with the words the message must use for it. The null device would open and read
    // as an empty file, so it can only be refused by its type.
    const std::vector<std::pair<fs::path, std::string>> inputs = {
        {folder / "pipe", "a named pipe"},
        {"/dev/null", "a character device"},
        {folder / "folder", "a directory"},
    };
    for (const auto& [input, kind] : inputs) {
        std::vector<std::string> args;
        for (std::string word : GetParam().words) {
            // The input must be the whole word, while the folder is only the front of one:
            // "@DIR@/out.png" loses its first 5 characters to the scratch folder's path and keeps
            // the rest. The loop works on copies, as the parameter's words are needed again for
            // the next input.
            if (word == "@IN@") word = input.string();
            if (word.starts_with("@DIR@")) word.replace(0, 5, folder.path().string());
            args.push_back(word);
        }
        const Outcome outcome = RunBounded(args);
        EXPECT_EQ(outcome.exitCode, 1) << kind << ": " << outcome.err;
        // Compares all of the error output, so a second message or a warning fails the test as
        // well.
        EXPECT_EQ(outcome.err,
                  fmt::format("qempack: {}: cannot read: it is {}, not a regular file\n",
                              input.string(), kind));
        EXPECT_EQ(outcome.out, "");
    }
    // Nothing was made on the way.
    EXPECT_FALSE(fs::exists(folder / "out"));
    EXPECT_FALSE(fs::exists(folder / "out.png"));
}

// Six ways to read an installer, each run against all three inputs, and each expected to give the
// very same message. A new reading command needs a row here to be covered.
INSTANTIATE_TEST_SUITE_P(
    Commands, SpecialInput,
    testing::Values(Reading{"list", {"list", "@IN@"}},
                    Reading{"list_json", {"list", "--json", "@IN@"}},
                    Reading{"check", {"check", "-q", "@IN@"}},
                    Reading{"extract", {"extract", "-q", "@IN@", "@DIR@/out"}},
                    Reading{"preview", {"preview", "@IN@", "-o", "@DIR@/out.png"}},
                    Reading{"preview_animate",
                            {"preview", "--animate", "@IN@", "-o", "@DIR@/out.png"}}),
    [](const testing::TestParamInfo<Reading>& p) { return std::string(p.param.what); });

// The entries come behind A.TXT, so the first of them is "entry 2" in the messages. The target is
// the byte as the block stores it.
struct NameCase {
    const char* what;
    std::vector<SyntheticEntry> entries;  // behind a first file A.TXT
    std::string viewer;
    uint8_t target;
    // What `check` says of the name, after "i.run: "; empty for a sound one.
    std::string said;
};

void PrintTo(const NameCase& c, std::ostream* out) {
    *out << c.what;
}

class InstallerNames : public testing::TestWithParam<NameCase> {};

// `check` fails an installer with a name the installer cannot use and says
// which; `list` marks that name's row. Both judge as `build` judges.
TEST_P(InstallerNames, AreJudgedAsBuildJudgesThem) {
    const NameCase& c = GetParam();
    // A sound file in front, so that the installer has something to unpack and only the name under
    // test can be at fault.
    std::vector<SyntheticEntry> entries = {{SyntheticEntry::kFile, "A.TXT", "alpha\n"}};
    entries.insert(entries.end(), c.entries.begin(), c.entries.end());
    SyntheticInstaller made = MakeInstaller(entries);
    // The viewer and the target are changed in the finished installer's block, which is then
    // encoded again over its old bytes. That works because the viewer has a field of fixed width
    // and the target is one byte: the block keeps its length, and nothing behind it is
    // overwritten.
    made.block.viewer = c.viewer;
    made.block.target = c.target;
    const std::vector<uint8_t> block = qempack::EncodeBlock(made.block);
    std::copy(block.begin(), block.end(), made.bytes.begin() + static_cast<long>(made.blockAt));
    ScratchFolder folder;
    const fs::path installer = folder / "i.run";
    WriteFile(installer, std::string(made.bytes.begin(), made.bytes.end()));

    const Outcome checked = RunBounded({"check", "-q", installer.string()});
    const Outcome listed = RunBounded({"list", installer.string()});
    const Outcome json = RunBounded({"list", "--json", installer.string()});
    // Listing succeeds even when a name is bad; only `check` turns that into a failing exit code.
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    ASSERT_EQ(json.exitCode, 0) << json.err;
    const std::string prefix = installer.string() + ": ";
    // A sound name must leave no trace in any of the three outputs.
    if (c.said.empty()) {
        EXPECT_EQ(checked.exitCode, 0) << checked.out;
        EXPECT_EQ(listed.out.find("NOT INSTALLABLE"), std::string::npos) << listed.out;
        EXPECT_EQ(json.out.find("problem"), std::string::npos) << json.out;
        return;
    }
    EXPECT_EQ(checked.exitCode, 1) << checked.out;
    // The line break put in front of both texts makes this match a whole line, including the very
    // first one of the output.
    EXPECT_NE(("\n" + checked.out).find("\n" + prefix + c.said + "\n"), std::string::npos)
        << "wanted: " << c.said << "\n"
        << checked.out;
    // The problem as the listing shows it, on the row of that name.
    const std::string problem = c.said.substr(c.said.find(": ", c.said.find('"')) + 2);
    // The problem is cut out of the wanted message by looking for the first colon behind the first
    // quote, which passes over the one in "not installable: ". For the entry CON that leaves "its
    // name is the DOS device name CON". A tested name that itself held a colon and a space would
    // be cut in the wrong place.
    const std::string flag = "  NOT INSTALLABLE: " + problem + "\n";
    EXPECT_NE(listed.out.find(flag), std::string::npos) << "wanted: " << flag << listed.out;
    // Only the key is looked for, since JSON escapes the quotes and backslashes that many of these
    // messages hold.
    EXPECT_NE(json.out.find("problem\": "), std::string::npos) << json.out;
}

constexpr uint8_t kHost = pf::kTargetHost;
constexpr uint8_t kDos = pf::kTargetDos;
constexpr uint8_t kWindows = pf::kTargetWindows;
// A viewer that passes: it starts with a backslash and its one part is a plain 8.3 name, so cases
// about entries fail for their entry alone.
const std::string kViewer = "\\VIEW.EXE";
// One byte of content is enough, since these cases are about names.
SyntheticEntry File(const char* name) {
    return {SyntheticEntry::kFile, name, "x"};
}
SyntheticEntry Directory(const char* name) {
    return {SyntheticEntry::kDirectory, name, ""};
}

// The sound case holds near misses: COM0 is no device, CONSOLE only begins like one, and
// TEMPINST.QE lacks the last letter of the archive copy's name. The lower-case cases show that
// letters are compared without case, and nul.txt and COM9.BIN that an extension does not hide a
// device. A climbing directory is told as a fault of the table, with another word in front, but
// the listing must flag it in the same way. Spaces and long names pass for Windows, though not a
// space at the end.
INSTANTIATE_TEST_SUITE_P(
    Names, InstallerNames,
    testing::Values(
        NameCase{
            "sound", {File("COM0"), Directory("CONSOLE"), File("TEMPINST.QE")}, kViewer, kHost, ""},
        NameCase{"archive_copy",
                 {File("TEMPINST.QEM")},
                 kViewer,
                 kHost,
                 "not installable: entry 2 \"TEMPINST.QEM\": its name is the installer's archive "
                 "copy (TEMPINST.QEM)"},
        NameCase{"decoder_temporary",
                 {File("tempunp.tmp")},
                 kViewer,
                 kHost,
                 "not installable: entry 2 \"tempunp.tmp\": its name is the word-form decoder's "
                 "temporary file (TEMPUNP.TMP)"},
        NameCase{"star",
                 {File("*.TXT")},
                 kViewer,
                 kHost,
                 "not installable: entry 2 \"*.TXT\": its name has '*', a wildcard, which the "
                 "installer cannot create"},
        NameCase{"question_mark_directory",
                 {Directory("WHAT?"), File("B")},
                 kViewer,
                 kHost,
                 "not installable: entry 2 \"WHAT?\": its name has '?', a wildcard, which the "
                 "installer cannot create"},
        NameCase{"console",
                 {File("CON")},
                 kViewer,
                 kHost,
                 "not installable: entry 2 \"CON\": its name is the DOS device name CON"},
        NameCase{"device_with_extension",
                 {File("nul.txt")},
                 kViewer,
                 kDos,
                 "not installable: entry 2 \"nul.txt\": its name is the DOS device name NUL"},
        NameCase{"device_below",
                 {Directory("DOCS"), Directory("DOCS\\LPT1"), File("B")},
                 kViewer,
                 kHost,
                 "not installable: entry 3 \"DOCS\\LPT1\": its name has the part \"LPT1\" that is "
                 "the DOS device name LPT1"},
        NameCase{"port",
                 {File("COM9.BIN")},
                 kViewer,
                 kHost,
                 "not installable: entry 2 \"COM9.BIN\": its name is the DOS device name COM9"},
        NameCase{"not_dos",
                 {File("LONGNAME.TEXT")},
                 kViewer,
                 kDos,
                 "not installable: entry 2 \"LONGNAME.TEXT\": its name is not a DOS 8.3 name (up "
                 "to 8 characters, then '.' and up to 3)"},
        NameCase{"windows_long_names",
                 {File("Read Me First.txt"), Directory("My Docs.d")},
                 kViewer,
                 kWindows,
                 ""},
        NameCase{"windows_pipe",
                 {File("a|b.txt")},
                 kViewer,
                 kWindows,
                 "not installable: entry 2 \"a|b.txt\": its name has '|', which Windows names "
                 "cannot hold"},
        NameCase{"windows_trailing_space",
                 {Directory("DOCS"), Directory("DOCS\\old "), File("B")},
                 kViewer,
                 kWindows,
                 "not installable: entry 3 \"DOCS\\old \": its name has the part \"old \" that "
                 "ends in a space, which Windows drops from a name"},
        NameCase{"climbing",
                 {Directory("DOCS"), Directory("DOCS\\.."), File("B")},
                 kViewer,
                 kHost,
                 "table: entry 3 \"DOCS\\..\": its name has the part \"..\" that is . or .., not "
                 "a name"},
        NameCase{"viewer_climbing",
                 {},
                 "\\..\\VIEW.EXE",
                 kHost,
                 "not installable: viewer \"\\..\\VIEW.EXE\": \"..\" is . or .., not a name"},
        NameCase{"viewer_not_below",
                 {},
                 "VIEW.EXE",
                 kHost,
                 "not installable: viewer \"VIEW.EXE\": must start with '\\': it is taken "
                 "relative to the destination"},
        NameCase{"viewer_device",
                 {},
                 "\\AUX",
                 kHost,
                 "not installable: viewer \"\\AUX\": \"AUX\" is the DOS device name AUX"}),
    [](const testing::TestParamInfo<NameCase>& p) { return std::string(p.param.what); });

}  // namespace
