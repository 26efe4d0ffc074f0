// Every release qempack refuses to build, each with its message: names the
// installer could not create safely, sizes its 32-bit fields cannot hold,
// sources it cannot read, settings and splash screens it cannot show. A
// refused build writes nothing where the installer was to go.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include "tests/qempack/release_fixture.h"
#include "tools/qempack/build.h"
#include "tools/qempack/failure.h"

namespace qempack {
namespace {

namespace fs = std::filesystem;
using qempack_test::DirectoryEntry;
using qempack_test::FileEntry;
using qempack_test::HostSettings;
using qempack_test::ScratchFolder;
using qempack_test::TreeEntry;
using qempack_test::WordFormEntry;
using qempack_test::WriteFile;
using qempack_test::WriteManifest;

// Replaces the 6 characters of "host" with its quotes, so that the bare word elsewhere would not
// match. If the settings no longer held it, replace would throw. No line is added, so the line
// numbers in the expected messages hold for every target.
std::string DosSettings() {
    std::string settings = HostSettings();
    return settings.replace(settings.find("\"host\""), 6, "\"dos\"");
}

// The same exchange for Windows; the longer word moves nothing but the rest of its own line.
std::string WindowsSettings() {
    std::string settings = HostSettings();
    return settings.replace(settings.find("\"host\""), 6, "\"windows\"");
}

// Sources every case may use: a.txt (6 bytes), empty, sub/ (a folder),
// sparse files just over the limits of the size fields, and splash screens
// that cannot be read: a named pipe and one a byte over the limit.
void WriteSources(const ScratchFolder& folder) {
    WriteFile(folder / "a.txt", "alpha\n");
    WriteFile(folder / "empty", "");
    fs::create_directories(folder / "sub");
    // Makes a file of the given length without writing its bytes. On file systems with sparse
    // files it takes next to no disk space, which is what lets every case have gigabytes of
    // sources at hand.
    const auto sparse = [&](const char* name, off_t size) {
        const int fd = open((folder / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, size), 0);
        close(fd);
    };
    // 2147483648 bytes, one more than the largest signed 32-bit number and so the smallest size an
    // entry cannot hold.
    sparse("two-gib", off_t{1} << 31);
    // Fits an entry as it is, but not in word form, which doubles it to 2147483648. Two plain ones
    // fit one by one and overflow the payload as a whole.
    sparse("one-gib", off_t{1} << 30);
    // 2147483644 bytes fit an entry and also the payload alone. With a program image of only 8
    // bytes in front the sum is 2147483652, which is over the limit.
    sparse("almost-two-gib", (off_t{1} << 31) - 4);
    // One byte less than the 80 * 25 cells of two bytes each that a screen dump has.
    WriteFile(folder / "wide.bin", std::string(3999, '\0'));
    // Folders for tree entries.
    WriteFile(folder / "clean/a.txt", "alpha\n");
    WriteFile(folder / "clean/sub/b.txt", "beta\n");
    WriteFile(folder / "odd/a.txt", "alpha\n");
    // The link's target is taken from the link's own folder, where a.txt exists, so the link is
    // refused for being one and not for leading nowhere.
    fs::create_symlink("a.txt", folder / "odd/link");
    ASSERT_EQ(mkfifo((folder / "odd/pipe").c_str(), 0644), 0);
    // An ordinary file whose name ends in an underscore. In a tree it has no kind of its own to
    // say that it is in word form, so the tree refuses it.
    WriteFile(folder / "odd/docs/SETUP.EX_", "setup");
    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string sockPath = (folder / "odd/docs/sock").string();
    // A socket's path has to fit a short fixed array. It must be strictly shorter, since the
    // zeroed address then still holds the NUL behind the copied characters.
    ASSERT_LT(sockPath.size(), sizeof address.sun_path);
    sockPath.copy(address.sun_path, sockPath.size());
    // Binding is what creates the socket's file, and closing the descriptor does not remove it, so
    // the tree finds it there later.
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    close(sock);
    // Nine levels of eight characters: 80 with the backslashes between.
    std::string deep = "deep";
    for (int level = 0; level < 9; ++level) deep += "/ABCDEFGH";
    // The ninth directory is already over the 79 characters of a name, so the message names that
    // directory and not this file.
    WriteFile(folder / deep / "BOTTOM.TXT", "bottom\n");
    // Of the names in this tree two do not fit 8.3: manual.html has an extension of four letters
    // and photographs has ten letters. The files README.TXT and A.PNG fit, so the message must
    // count 2.
    WriteFile(folder / "long/README.TXT", "read me\n");
    WriteFile(folder / "long/DOCS/manual.html", "<p>\n");
    WriteFile(folder / "long/photographs/A.PNG", "png");
    // Only object files, one of them in a folder. Leaving out "*.o" and "lib" leaves nothing at
    // all, while leaving out "*.o" alone still leaves the empty folder, and these two cases have
    // different messages.
    WriteFile(folder / "objects/x.o", "x");
    WriteFile(folder / "objects/lib/y.o", "y");
    std::string blinking(4000, '\0');
    // A cell is a character and then its attribute, so byte 1 is the attribute of the first cell.
    // In 8Fh the top bit, the one for blinking, is set.
    blinking[1] = static_cast<char>(0x8F);  // row 1, column 1
    WriteFile(folder / "blink.bin", blinking);
    // A splash screen that would block whoever opens it for reading, as nothing ever writes to it.
    ASSERT_EQ(mkfifo((folder / "pipe.ans").c_str(), 0644), 0);
    // 262145 bytes, one over the limit of 262144.
    WriteFile(folder / "huge.ans", std::string(256 * 1024 + 1, ' '));
}

struct Refusal {
    const char* what;
    std::string manifest;
    std::string message;  // after "<manifest path>:"
    bool device = false;  // a device node in "devices/", which needs the right to make one
};

// Prints the label when a case fails, in place of the raw bytes of the whole struct.
void PrintTo(const Refusal& refusal, std::ostream* out) {
    *out << refusal.what;
}

class BuildRefusal : public testing::TestWithParam<Refusal> {};

// Builds one manifest in a fresh folder, expects a Failure, brings its text into the form the
// cases are written in and compares all of it. Afterwards it looks at the folder for anything the
// refused build left behind.
TEST_P(BuildRefusal, SaysWhyAndBuildsNothing) {
    ScratchFolder folder;
    WriteSources(folder);
    // The device node is made only for the case that asks for it, since that usually takes root's
    // rights. Without them the case is skipped and not failed, and all others still run. The
    // numbers 1 and 3 are those of the null device on Linux.
    if (GetParam().device) {
        fs::create_directories(folder / "devices");
        WriteFile(folder / "devices/a.txt", "alpha\n");
        if (mknod((folder / "devices/null").c_str(), S_IFCHR | 0644, makedev(1, 3)) != 0) {
            GTEST_SKIP() << "no right to make a device node here";
        }
    }
    const fs::path manifest = WriteManifest(folder, GetParam().manifest);
    const fs::path out = folder / "install.run";
    // Stays as it is when Build returns without throwing; the check of the prefix below then fails
    // and prints it.
    std::string message = "(built)";
    try {
        // Only a Failure counts as a refusal. An exception of another type is not caught here, and
        // GoogleTest reports it as a failed test.
        Build(BuildOptions{manifest, out, std::nullopt, false, {}});
    } catch (const Failure& e) {
        message = e.what();
    }
    const std::string prefix = manifest.string() + ":";
    // Has to stop the test, because the next line cuts off that many characters without looking at
    // them.
    ASSERT_TRUE(message.starts_with(prefix)) << message;
    std::string said = message.substr(prefix.size());
    // Later problems of one run, one a line, start with the manifest too.
    for (size_t at; (at = said.find("\n" + prefix)) != std::string::npos;) {
        // Turns the line break and the path behind it into "\nM:". The added 1 is the line break
        // itself. This has to run before the folder is cut out below, which would change the path
        // of a manifest lying in that folder, and the search would no longer find it.
        said.replace(at, prefix.size() + 1, "\nM:");
    }
    // Sources are named by their absolute paths.
    for (size_t at; (at = said.find(folder.path().string() + "/")) != std::string::npos;) {
        // The added 1 takes the slash along, so that a path into the folder becomes "sub" or
        // "odd/link". Paths outside it, such as /dev/zero, stay whole.
        said.replace(at, folder.path().string().size() + 1, "");
    }
    // Compares the full text, so a further problem that is told without being expected fails the
    // case too.
    EXPECT_EQ(said, GetParam().message) << GetParam().what;
    EXPECT_FALSE(fs::exists(out));
    // Nothing else was left beside it either.
    for (const auto& entry : fs::directory_iterator(folder.path())) {
        // Looks for a partly written installer under a hidden name that begins like the wanted
        // one.
        EXPECT_FALSE(entry.path().filename().string().starts_with(".install.run"));
    }
}

// A sound entry of five lines. It gives a manifest something to install when the fault lies
// elsewhere, and it serves as the first half of a pair of equal names.
const std::string kA = FileEntry("A.TXT", "a.txt");

INSTANTIATE_TEST_SUITE_P(
    Names, BuildRefusal,
    testing::Values(
        Refusal{"drive", HostSettings() + FileEntry("C:AUTOEXEC.BAT", "a.txt"),
                "10: entry name \"C:AUTOEXEC.BAT\" has a drive"},
        Refusal{"directory part", HostSettings() + FileEntry("..\\\\UP.TXT", "a.txt"),
                "10: entry name \"..\\UP.TXT\" has a directory part"},
        Refusal{"separator", HostSettings() + FileEntry("/ETC", "a.txt"),
                "10: entry name \"/ETC\" has a path separator"},
        Refusal{"dot dot", HostSettings() + DirectoryEntry(".."),
                "10: entry name \"..\" is . or .., not a name"},
        Refusal{"device", HostSettings() + FileEntry("NUL.TXT", "a.txt"),
                "10: entry name \"NUL.TXT\" is the DOS device name NUL"},
        Refusal{"device directory", HostSettings() + DirectoryEntry("com3"),
                "10: entry name \"com3\" is the DOS device name COM3"},
        Refusal{"control character", HostSettings() + FileEntry("A\\u001b[2J", "a.txt"),
                "10: entry name \"A\\x1B[2J\" has the control character 1Bh"},
        Refusal{"over 79", HostSettings() + FileEntry(std::string(80, 'N'), "a.txt"),
                "10: entry name \"" + std::string(80, 'N') + "\" is longer than 79 characters"},
        Refusal{"case twin", HostSettings() + kA + FileEntry("a.txt", "a.txt"),
                "15: \"a.txt\" and \"A.TXT\" (line 10) are one name in the destination: the "
                "installer ignores case"},
        Refusal{"same name twice", HostSettings() + DirectoryEntry("D") + kA + kA,
                "19: \"A.TXT\" is already used in \"D\" by the entry on line 14"},
        Refusal{"file and directory", HostSettings() + kA + DirectoryEntry("a.txt"),
                "15: \"a.txt\" and \"A.TXT\" (line 10) are one name in the destination: the "
                "installer ignores case"},
        Refusal{"directory case twin",
                HostSettings() + DirectoryEntry("DOCS") + kA + DirectoryEntry("docs"),
                "19: \"docs\" and \"DOCS\" (line 10) are one name in the destination: the "
                "installer ignores case"},
        Refusal{"decoded twin",
                HostSettings() + WordFormEntry("R.TX_", "a.txt") + FileEntry("R.TXC", "a.txt"),
                "15: \"R.TXC\" is already used in the destination by the entry on line 10"},
        Refusal{"archive copy", HostSettings() + FileEntry("TempInst.Qem", "a.txt"),
                "10: entry name \"TempInst.Qem\" is the installer's archive copy (TEMPINST.QEM)"},
        Refusal{"decoder temporary", HostSettings() + FileEntry("TEMPUNP.TMP", "a.txt"),
                "10: entry name \"TEMPUNP.TMP\" is the word-form decoder's temporary file "
                "(TEMPUNP.TMP)"},
        Refusal{"file ending in _", HostSettings() + FileEntry("SETUP.EX_", "a.txt"),
                "10: entry name \"SETUP.EX_\" ends in '_', which marks a file stored in word "
                "form: give it kind = \"word-form\" or another name"},
        Refusal{"word form without _", HostSettings() + WordFormEntry("SETUP.EXE", "a.txt"),
                "10: entry name \"SETUP.EXE\" must end in '_' to be decoded from word form"},
        Refusal{"not 8.3 for dos", DosSettings() + FileEntry("LONGNAME1.TXT", "a.txt"),
                "10: entry name \"LONGNAME1.TXT\" is not a DOS 8.3 name (up to 8 characters, "
                "then '.' and up to 3)"},
        Refusal{"character dos lacks", DosSettings() + FileEntry("A;B.TXT", "a.txt"),
                "10: entry name \"A;B.TXT\" has ';', which DOS names cannot hold"},
        Refusal{"case twin beyond ASCII for windows",
                WindowsSettings() + FileEntry("Caf\u00e9.txt", "a.txt") +
                    FileEntry("CAF\u00c9.TXT", "a.txt"),
                "15: \"CAF\u00c9.TXT\" and \"Caf\u00e9.txt\" (line 10) are one name in the "
                "destination: the installer ignores case"},
        Refusal{"trailing dot for windows", WindowsSettings() + FileEntry("README.", "a.txt"),
                "10: entry name \"README.\" ends in '.', which Windows drops from a name"},
        Refusal{"device for windows", WindowsSettings() + DirectoryEntry("Lpt7.d"),
                "10: entry name \"Lpt7.d\" is the Windows device name LPT7"},
        Refusal{
            "viewer windows cannot name",
            WindowsSettings().replace(WindowsSettings().find("'\\VIEW.EXE'"), 11, "'\\VIEW|.EXE'") +
                kA,
            "5: viewer name \"\\VIEW|.EXE\": \"VIEW|.EXE\" has '|', which Windows names "
            "cannot hold"},
        Refusal{"viewer not below destination",
                HostSettings().replace(HostSettings().find("'\\VIEW.EXE'"), 11, "'VIEW.EXE'") + kA,
                "5: viewer name \"VIEW.EXE\": must start with '\\': it is taken relative to the "
                "destination"},
        Refusal{
            "viewer climbing out",
            HostSettings().replace(HostSettings().find("'\\VIEW.EXE'"), 11, "'\\..\\X.EXE'") + kA,
            "5: viewer name \"\\..\\X.EXE\": \"..\" is . or .., not a name"}),
    [](const testing::TestParamInfo<Refusal>& p) { return qempack_test::CaseName(p.param.what); });

INSTANTIATE_TEST_SUITE_P(
    SourcesAndSizes, BuildRefusal,
    testing::Values(
        Refusal{"missing source", HostSettings() + FileEntry("A.TXT", "gone.txt"),
                "11: cannot read source gone.txt: No such file or directory"},
        Refusal{"source not a file", HostSettings() + FileEntry("A.TXT", "sub"),
                "11: source sub is not a regular file"},
        // DOS keeps files below 2 GiB; host and windows take any size.
        Refusal{"dos file over 2 GiB", DosSettings() + FileEntry("BIG", "two-gib"),
                "11: source two-gib is 2147483648 bytes, more than the 2147483647 a dos "
                "release's file can have (DOS keeps files below 2 GiB): leave it out, or build "
                "the release for host or windows, which take files of any size"},
        Refusal{"dos word form over 2 GiB", DosSettings() + WordFormEntry("BIG_", "one-gib"),
                "11: source one-gib is 1073741824 bytes (2147483648 in word form), more than the "
                "2147483647 a dos release's file can have (DOS keeps files below 2 GiB): leave "
                "it out, or build the release for host or windows, which take files of any "
                "size"},
        Refusal{"dos payload over 2 GiB",
                DosSettings() + FileEntry("ONE", "one-gib") + FileEntry("TWO", "one-gib"),
                " the payload is 2147483648 bytes, more than a dos installer holds behind its "
                "program image (at most 2147483647 in all, as DOS keeps files below 2 GiB): "
                "leave files out, split the release, or build it for host or windows"},
        Refusal{"dos installer over 2 GiB",
                DosSettings() + "image_size = 8\n" + FileEntry("ALMOST", "almost-two-gib"),
                " the payload is 2147483644 bytes, more than a dos installer holds behind its "
                "program image (at most 2147483647 in all, as DOS keeps files below 2 GiB): "
                "leave files out, split the release, or build it for host or windows"},
        Refusal{"empty payload", HostSettings() + DirectoryEntry("D") + FileEntry("E", "empty"),
                " the payload is empty (only directories and empty files): the installer ends "
                "at once on an empty payload and would install nothing"}),
    [](const testing::TestParamInfo<Refusal>& p) { return qempack_test::CaseName(p.param.what); });

// A target's installer decodes one method; the level is the method's own.
INSTANTIATE_TEST_SUITE_P(
    Packing, BuildRefusal,
    testing::Values(
        Refusal{"zstd for dos",
                DosSettings() + "compression = \"zstd\"\n" + FileEntry("A.TXT", "a.txt"),
                "7: the dos installer cannot decode zstd: use compression = \"deflate\" (or "
                "\"none\")"},
        Refusal{"deflate for windows",
                WindowsSettings() + "compression = \"deflate\"\n" + FileEntry("A.TXT", "a.txt"),
                "7: the windows installer cannot decode deflate: use compression = \"zstd\" (or "
                "\"none\")"},
        Refusal{"deflate for host",
                HostSettings() + "compression = \"deflate\"\n" + FileEntry("A.TXT", "a.txt"),
                "7: the host installer cannot decode deflate: use compression = \"zstd\" (or "
                "\"none\")"},
        Refusal{"unknown method",
                HostSettings() + "compression = \"xz\"\n" + FileEntry("A.TXT", "a.txt"),
                "7: compression must be \"none\", \"zstd\" or \"deflate\", not \"xz\""},
        Refusal{
            "level beyond the method's",
            HostSettings() + "compression = \"zstd\"\nlevel = 23\n" + FileEntry("A.TXT", "a.txt"),
            "8: level of zstd must be 1 to 22, not 23"},
        Refusal{"level without a method",
                HostSettings() + "level = 3\n" + FileEntry("A.TXT", "a.txt"),
                "7: level needs a compression method to apply to"}),
    [](const testing::TestParamInfo<Refusal>& p) { return qempack_test::CaseName(p.param.what); });

// The end of the message for a name that does not fit 8.3, put behind the part at fault: PICTURES1
// has nine characters where eight are allowed.
const std::string kNot83 = "is not a DOS 8.3 name (up to 8 characters, then '.' and up to 3)";

INSTANTIATE_TEST_SUITE_P(
    Trees, BuildRefusal,
    testing::Values(
        Refusal{"every odd path at once", HostSettings() + TreeEntry("odd", "links = \"refuse\"\n"),
                "10: odd/link is a symbolic link to a.txt, which links = \"refuse\" keeps out: "
                "set links = \"keep\" or \"follow\" on the tree, or exclude it\n"
                "M:10: odd/pipe is a named pipe, which an installer cannot hold: exclude it\n"
                "M:10: odd/docs/sock is a socket, which an installer cannot hold: exclude it\n"
                "M:10: odd/docs/SETUP.EX_: the name ends in '_', which marks a "
                "file stored in word form: exclude it from the tree and give it an entry of its "
                "own"},
        Refusal{"device", HostSettings() + TreeEntry("devices"),
                "10: devices/null is a device, which an installer cannot hold: exclude it", true},
        Refusal{"too deep", HostSettings() + TreeEntry("deep"),
                "10: deep/ABCDEFGH/ABCDEFGH/ABCDEFGH/ABCDEFGH/ABCDEFGH/ABCDEFGH/ABCDEFGH/ABCDEFGH/"
                "ABCDEFGH: entry name \"ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\"
                "ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH\" is 80 characters long, more than the 79 "
                "of an entry's Name"},
        Refusal{"dos long names inside a tree",
                DosSettings() + TreeEntry("long", "name = \"REL\"\n"),
                "10: the tree long holds 2 names that DOS cannot hold (8.3: up to 8 characters, "
                "then '.' and up to 3; no space, none of \"*+,;<=>?[]|):\n"
                "  DOCS/manual.html\n"
                "  photographs/\n"
                "M:10: dos_names = \"shorten\" in this tree entry gives each one an 8.3 name of "
                "its own; `qempack list release.toml` shows them"},
        Refusal{"exclude leaving nothing",
                HostSettings() + TreeEntry("objects", "exclude = [\"*.o\", \"lib\"]\n"),
                "8: the tree objects leaves nothing to install once exclude is applied"},
        Refusal{"exclude leaving only directories",
                HostSettings() + TreeEntry("objects", "name = \"OBJ\"\nexclude = [\"*.o\"]\n"),
                " the payload is empty (only directories and empty files): the installer ends "
                "at once on an empty payload and would install nothing"},
        Refusal{"tree source not a folder", HostSettings() + TreeEntry("a.txt"),
                "10: a.txt is not a folder, which a tree entry packs"},
        Refusal{
            "top-level files after a directory",
            HostSettings() + DirectoryEntry("D") + FileEntry("C.TXT", "a.txt") + TreeEntry("clean"),
            "17: the files at the top of the tree clean belong at the destination's own "
            "level, where the installer cannot return once the entry on line 8 has made a "
            "directory: put the tree first, or give it a name"},
        Refusal{"tree name with a drive",
                HostSettings() + TreeEntry("clean", "name = 'C:\\DIST'\n"),
                "11: clean: entry name \"C:\\DIST\" has a drive"},
        Refusal{"a file after a tree", HostSettings() + TreeEntry("clean") + kA,
                "12: this file would be written in the last directory of the tree on line 8: put "
                "it before the tree, or a directory entry before it"},
        Refusal{"case twins in a tree's directory",
                HostSettings() + TreeEntry("clean", "name = \"D\"\n") + DirectoryEntry("D\\\\sub") +
                    FileEntry("B.TXT", "a.txt"),
                "19: \"B.TXT\" and \"b.txt\" (line 10) are one name in \"D\\sub\": the installer "
                "ignores case"}),
    [](const testing::TestParamInfo<Refusal>& p) { return qempack_test::CaseName(p.param.what); });

INSTANTIATE_TEST_SUITE_P(
    NestedDirectories, BuildRefusal,
    testing::Values(
        Refusal{"parent not made", HostSettings() + DirectoryEntry("DOCS\\\\IMG") + kA,
                "10: directory \"DOCS\\IMG\" lies in \"DOCS\", which no directory entry before "
                "it makes"},
        Refusal{"dot dot part",
                HostSettings() + DirectoryEntry("DOCS") + DirectoryEntry("DOCS\\\\..") + kA,
                "14: entry name \"DOCS\\..\" has the part \"..\" that is . or .., not a name"},
        Refusal{"drive", HostSettings() + DirectoryEntry("C:\\\\DOCS") + kA,
                "10: entry name \"C:\\DOCS\" has a drive"},
        Refusal{"root", HostSettings() + DirectoryEntry("\\\\DOCS") + kA,
                "10: entry name \"\\DOCS\" starts at the root: it is taken from the destination"},
        Refusal{"slash", HostSettings() + DirectoryEntry("DOCS") + DirectoryEntry("DOCS/IMG") + kA,
                "14: entry name \"DOCS/IMG\" has '/': the parts of a directory name are "
                "separated by '\\'"},
        Refusal{"empty part",
                HostSettings() + DirectoryEntry("DOCS") + DirectoryEntry("DOCS\\\\\\\\IMG") + kA,
                "14: entry name \"DOCS\\\\IMG\" has an empty part"},
        Refusal{"over 79 in all",
                HostSettings() + DirectoryEntry(std::string(40, 'D')) +
                    DirectoryEntry(std::string(40, 'D') + "\\\\" + std::string(40, 'E')) + kA,
                "14: entry name \"" + std::string(40, 'D') + "\\" + std::string(40, 'E') +
                    "\" is 81 characters long, more than the 79 of an entry's Name"},
        Refusal{"dos part not 8.3",
                DosSettings() + DirectoryEntry("DOCS") + DirectoryEntry("DOCS\\\\PICTURES1") + kA,
                "14: entry name \"DOCS\\PICTURES1\" has the part \"PICTURES1\" that " + kNot83}),
    [](const testing::TestParamInfo<Refusal>& p) { return qempack_test::CaseName(p.param.what); });

INSTANTIATE_TEST_SUITE_P(
    Splash, BuildRefusal,
    testing::Values(
        Refusal{"wrong size",
                HostSettings().replace(HostSettings().find("blank.bin"), 9, "wide.bin") + kA,
                "6: splash screen wide.bin: a screen dump must hold exactly 4000 bytes (80x25 "
                "cells), this one holds 3999"},
        Refusal{"blink bit",
                HostSettings().replace(HostSettings().find("blank.bin"), 9, "blink.bin") + kA,
                "6: splash screen blink.bin: row 1, column 1: attribute 8Fh has the blink bit "
                "set; the screen shows no ice colours, so the art must not blink"},
        Refusal{"named pipe",
                HostSettings().replace(HostSettings().find("blank.bin"), 9, "pipe.ans") + kA,
                "6: splash screen pipe.ans: not a regular file"},
        Refusal{"endless device",
                HostSettings().replace(HostSettings().find("blank.bin"), 9, "/dev/zero") + kA,
                "6: splash screen /dev/zero: not a regular file"},
        Refusal{"over the size limit",
                HostSettings().replace(HostSettings().find("blank.bin"), 9, "huge.ans") + kA,
                "6: splash screen huge.ans: 262145 bytes, more than the 262144 bytes a splash "
                "screen may hold (a screen dump is 4000)"}),
    [](const testing::TestParamInfo<Refusal>& p) { return qempack_test::CaseName(p.param.what); });

// Joins the given number of parts with dots, so 3 gives "a.a.a". One part is the least it can
// give, also for zero or less.
std::string DottedKey(int parts) {
    std::string key = "a";
    for (int part = 1; part < parts; ++part) key += ".a";
    return key;
}

std::string WithReleaser(const std::string& releaser) {
    std::string settings = HostSettings();
    return settings.replace(settings.find("\"TESTERS\""), 9, "\"" + releaser + "\"");
}

// A problem in the settings is told with the entries' own problems, not in
// a run of its own before them; an entry that cannot be read at all still
// stops planning, which would only echo it.
INSTANTIATE_TEST_SUITE_P(
    SettingsWithEntries, BuildRefusal,
    testing::Values(Refusal{"unknown setting and missing source",
                            HostSettings() + "colour = \"red\"\n" + FileEntry("A.TXT", "gone.txt"),
                            "7: unknown setting 'colour'\n"
                            "M:12: cannot read source gone.txt: No such file or directory"},
                    Refusal{"releaser too long and a device name",
                            WithReleaser("ELEVENCHARS") + kA + FileEntry("NUL.TXT", "a.txt"),
                            "2: releaser name must have 1 to 10 characters, not 11\n"
                            "M:15: entry name \"NUL.TXT\" is the DOS device name NUL"},
                    Refusal{
                        "unknown setting and an entry that cannot be read",
                        HostSettings() + "colour = \"red\"\n" + FileEntry("A.TXT", "gone.txt") +
                            "[[entry]]\nkind = \"file\"\nname = \"B.TXT\"\n",
                        "7: unknown setting 'colour'\nM:13: missing entry source (source = ...)"}));

// The line is 7 in every case because the deep part is put straight behind the settings. Exactly
// 64 parts are still read, and the manifest then fails only for the unknown setting.
const std::string kTooDeep =
    "7: keys, tables and lists nest more than 64 deep here; a manifest needs only a few levels";

// Shapes that would run the TOML parser out of stack are refused before it
// reads them; a NUL would cut a path short where the system reads it.
INSTANTIATE_TEST_SUITE_P(
    ManifestText, BuildRefusal,
    testing::Values(
        Refusal{"dotted key of 50000 parts", HostSettings() + DottedKey(50000) + " = 1\n" + kA,
                kTooDeep},
        Refusal{"table header of 50000 parts", HostSettings() + "[" + DottedKey(50000) + "]\n",
                kTooDeep},
        Refusal{"dotted keys in nested tables",
                HostSettings() + "x = " +
                    [] {
                        // Forty inline tables, each under a key of two parts: "{a.a = {a.a = ...".
                        // Neither the 40 braces nor any single key comes near the limit of 64, but
                        // together they nest 80 levels, so the case fails unless keys and tables
                        // are counted as one depth.
                        std::string nested;
                        for (int level = 0; level < 40; ++level)
                            nested += "{" + DottedKey(2) + " = ";
                        // A value in the middle and one closing brace for each level make the text
                        // complete, so its depth is the only thing to refuse. It all stays on one
                        // line, as the expected line number needs.
                        return nested + "1" + std::string(40, '}') + "\n";
                    }(),
                kTooDeep},
        Refusal{"64 parts are still read", HostSettings() + DottedKey(64) + " = 1\n" + kA,
                "7: unknown setting 'a'"},
        Refusal{"dots in strings and comments are no keys",
                HostSettings() + "# " + DottedKey(100) + "\nx = '" + DottedKey(100) + "'\n" +
                    "y = \"\"\"\n" + DottedKey(100) + "\\\"\"\"\"\n" + kA,
                "8: unknown setting 'x'\nM:9: unknown setting 'y'"},
        Refusal{"NUL in a source", HostSettings() + FileEntry("A.TXT", "a.txt\\u0000.gone"),
                "11: the string \"a.txt\\x00.gone\" holds a NUL character (\\u0000), which no "
                "setting may hold"},
        Refusal{"NUL in the releaser",
                HostSettings().replace(HostSettings().find("TESTERS"), 7, "TEST\\u0000") + kA,
                "2: the string \"TEST\\x00\" holds a NUL character (\\u0000), which no setting "
                "may hold"}),
    [](const testing::TestParamInfo<Refusal>& p) { return qempack_test::CaseName(p.param.what); });

}  // namespace
}  // namespace qempack
