// DOS paths over the host: expansion as TRUENAME gives it, spelled as on
// disk, and the way each component finds its host entry.
#include "platform/host/paths.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.h"
#include "platform/host/dos_errors.h"
#include "tests/files/files_fixture.h"

namespace {

class PathsTest : public ScratchDirTest {};

// Each component that names an entry is spelled as the disk spells it, the
// rest as typed; "~" at the start is the home directory.
TEST_F(PathsTest, ExpandPathGivesTheFullPathInTheCaseOnDiskOrAsTyped) {
    ASSERT_EQ(mkdir("Work", 0777), 0);
    ASSERT_EQ(mkdir("Work/Sub", 0777), 0);
    ASSERT_EQ(mkdir("Home", 0777), 0);
    ASSERT_EQ(mkdir("Home/Games", 0777), 0);
    WriteHostFile("Work/Sub/ReadMe.Txt", "r");
    ASSERT_EQ(chdir("Work/Sub"), 0);
    const std::string root = DosFormOfHost(scratch_);
    const std::string here = root + "\\Work\\Sub";
    const std::string home = root + "\\Home";
    const char* savedHome = getenv("HOME");
    const std::string previousHome = savedHome != nullptr ? savedHome : "";
    setenv("HOME", (scratch_ + "/Home").c_str(), 1);
    struct Case {
        std::string path;
        std::string expanded;
    } cases[] = {
        {"", here + "\\"},
        {".", here},
        {"inst", here + "\\inst"},
        {"inst\\", here + "\\inst\\"},
        {"Inst\\\\x", here + "\\Inst\\x"},
        {"README.TXT", here + "\\ReadMe.Txt"},
        {"readme.txt\\New", here + "\\ReadMe.Txt\\New"},
        {"..", root + "\\Work"},
        {"..\\..\\Other", root + "\\Other"},
        {"..\\..\\WORK\\sub\\NewDir\\x", here + "\\NewDir\\x"},
        {"..\\", root + "\\Work\\"},
        {"c:\\TMP\\qem-None\\.\\b\\..\\c", "C:\\tmp\\qem-None\\c"},
        {"C:/tmp/qem-None/Y", "C:\\tmp\\qem-None\\Y"},
        {"\\qem-Abs", "C:\\qem-Abs"},
        {"C:rel", here + "\\rel"},
        {"C:", here},
        {"C:\\", "C:\\"},
        {"c:\\tmp\\", "C:\\tmp\\"},
        {"\\..\\..\\qem-X", "C:\\qem-X"},
        {"..\\..\\..\\..\\..\\..\\..\\..\\..\\..", "C:\\"},
        {"d:\\foo\\Bar", "D:\\foo\\Bar"},  // no such drive: as typed
        {"d:foo", "D:\\foo"},
        {"\x84"
         "a.txt",
         here + "\\\x84"
                "a.txt"},
        {"~", home},
        {"~\\", home + "\\"},
        {"~/games/New", home + "\\Games\\New"},
        {"~\\..\\work", root + "\\Work"},
        {"a~b", here + "\\a~b"},  // a "~" anywhere else is a character
        {"~a", here + "\\~a"},
        {"x\\~", here + "\\x\\~"},
        {"C:~", here + "\\~"},
        {"\\~", "C:\\~"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("path \"" + c.path + "\"");
        ShortString expanded;
        ExpandPath(Dos(c.path), expanded);
        EXPECT_EQ(Text(expanded), c.expanded);
    }

    // Without a home directory "~" leads nowhere rather than to a "~" here.
    unsetenv("HOME");
    ShortString expanded;
    ExpandPath(Dos("~\\x"), expanded);
    EXPECT_EQ(Text(expanded), "C:\\?\\x");
    HostPath host;
    EXPECT_EQ(ResolvePath(expanded, host), kErrorPathNotFound);
    if (savedHome != nullptr) setenv("HOME", previousHome.c_str(), 1);
}

// A new directory made by the expanded name is made as typed, and a name
// that differs from one on disk in case only names that one: no twin is made.
TEST_F(PathsTest, ADirectoryMadeByTheExpandedNameKeepsTheTypedCase) {
    ASSERT_EQ(mkdir("Games", 0777), 0);
    for (const char* typed : {"games\\MyGame", "GAMES\\MYGAME"}) {
        SCOPED_TRACE(typed);
        ShortString expanded;
        ExpandPath(Dos(typed), expanded);
        MakeDirUnchecked(expanded);
        TakeIoResult();
    }
    EXPECT_TRUE(HostEntryExists(scratch_ + "/Games/MyGame"));
    EXPECT_FALSE(HostEntryExists(scratch_ + "/Games/MYGAME"));
    EXPECT_FALSE(HostEntryExists(scratch_ + "/games"));
}

TEST_F(PathsTest, ExpandPathWorksInPlaceAndMarksACutResult) {
    ShortString path = Dos("sub");
    ExpandPath(path, path);
    EXPECT_EQ(Text(path), DosFormOfHost(scratch_) + "\\sub");

    // Too long to be written: a cut text would name a shorter path that
    // exists, so it ends in a wildcard, which names nothing.
    ShortString longPath = Dos(std::string(250, 'n'));
    ExpandPath(longPath, longPath);
    ASSERT_EQ(longPath.length, 255);
    EXPECT_EQ(longPath.text[254], '?');
    HostPath host;
    EXPECT_EQ(ResolvePath(longPath, host), kErrorPathNotFound);
}

TEST_F(PathsTest, ComponentsMatchHostNamesCaseInsensitivelyExactFirst) {
    ASSERT_EQ(mkdir("Mixed", 0777), 0);
    ASSERT_EQ(mkdir("Mixed/Sub", 0777), 0);
    WriteHostFile("Mixed/Sub/readme.TXT", "r");
    WriteHostFile("Dup", "mixed");
    WriteHostFile("DUP", "upper");
    WriteHostFile("B\xc3\xbcro", "u-umlaut");  // UTF-8 on the host, 81h in CP437
    struct Case {
        std::string path;
        uint16_t error;
        std::string host;
        bool named;
        bool exists;
    } cases[] = {
        {"MIXED\\SUB\\README.txt", 0, "./Mixed/Sub/readme.TXT", true, true},
        {"mixed/sub/NEW.Txt", 0, "./Mixed/Sub/NEW.Txt", true, false},  // made as given
        {"Dup", 0, "./Dup", true, true},
        {"DUP", 0, "./DUP", true, true},
        {"dup", 0, "./DUP", true, true},  // no exact match: the first in byte order
        {"MIXED\\..\\dUP", 0, "./DUP", true, true},
        {"B\x81RO", 0, "./B\xc3\xbcro", true, true},
        {"b\x81ro", 0, "./B\xc3\xbcro", true, true},
        {"..\\X", 0, "./../X", true, false},
        {".", 0, ".", false, true},
        {"..", 0, "./..", false, true},
        {"C:\\", 0, "/", false, true},
        {"C:", 0, ".", false, true},
        {DosFormOfHost(scratch_) + "\\mixed\\SUB", 0, scratch_ + "/Mixed/Sub", true, true},
        {"MISSING\\X", kErrorPathNotFound, "", false, false},
        {"MIXED\\SUB\\README.TXT\\X", kErrorPathNotFound, "", false, false},
        {"A*B", kErrorPathNotFound, "", false, false},
        {"MIXED\\?", kErrorPathNotFound, "", false, false},
        {std::string("A\0B", 3), kErrorPathNotFound, "", false, false},
        {std::string(256 / 2, '\xe1'), kErrorPathNotFound, "", false, false},  // > 255 bytes
        {"E:\\X", kErrorInvalidDrive, "", false, false},
        {"e:x", kErrorInvalidDrive, "", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("path \"" + c.path + "\"");
        HostPath host;
        ASSERT_EQ(ResolvePath(Dos(c.path), host), c.error);
        if (c.error != 0) continue;
        EXPECT_EQ(std::string(host.text), c.host);
        EXPECT_EQ(host.named, c.named);
        EXPECT_EQ(host.exists, c.exists);
    }
    FileHandle file;
    BindFile(file, "dUp");
    OpenExisting(file, 1, 0);
    char content[5];
    ReadBlock(file, content, 5, 0);
    CloseFile(file, 0);
    EXPECT_EQ(std::string(content, 5), "upper");
}

TEST_F(PathsTest, DosFormOfAHostPathMustLeadBackToIt) {
    ASSERT_EQ(mkdir("Plain", 0777), 0);
    ASSERT_EQ(mkdir("\xe6\x97\xa5\xe6\x9c\xac", 0777), 0);  // no CP437 form
    ASSERT_EQ(mkdir("back\\slash", 0777), 0);
    ASSERT_EQ(mkdir("star*", 0777), 0);
    std::string deep = scratch_;
    while (deep.size() < 300) {
        deep += "/deeper";
        ASSERT_EQ(mkdir(deep.c_str(), 0777), 0);
    }
    ShortString dos;
    ASSERT_TRUE(DosFormOf((scratch_ + "/Plain").c_str(), dos));
    EXPECT_EQ(Text(dos), DosFormOfHost(scratch_) + "\\Plain");
    ASSERT_TRUE(DosFormOf("/", dos));
    EXPECT_EQ(Text(dos), "C:\\");
    for (const char* name : {"/\xe6\x97\xa5\xe6\x9c\xac", "/back\\slash", "/star*", "/missing"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(DosFormOf((scratch_ + name).c_str(), dos));
    }
    EXPECT_FALSE(DosFormOf(deep.c_str(), dos));
}

}  // namespace
