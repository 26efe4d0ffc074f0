// DOS paths over the host: expansion as TRUENAME gives it, and the way each
// component finds its host entry.
#include "platform/host/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.h"
#include "platform/host/dos_errors.h"
#include "tests/files/files_fixture.h"

namespace {

std::string Upper(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    }
    return text;
}

class PathsTest : public ScratchDirTest {};

TEST_F(PathsTest, ExpandPathGivesTheFullUpperCasePath) {
    ASSERT_EQ(mkdir("Work", 0777), 0);
    ASSERT_EQ(mkdir("Work/Sub", 0777), 0);
    ASSERT_EQ(chdir("Work/Sub"), 0);
    const std::string root = Upper(DosFormOfHost(scratch_));
    const std::string here = root + "\\WORK\\SUB";
    const std::string dotDots(9 * 3, '.');
    struct Case {
        std::string path;
        std::string expanded;
    } cases[] = {
        {"", here + "\\"},
        {".", here},
        {"inst", here + "\\INST"},
        {"inst\\", here + "\\INST\\"},
        {"Inst\\\\x", here + "\\INST\\X"},
        {"..", root + "\\WORK"},
        {"..\\..\\Other", root + "\\OTHER"},
        {"..\\", root + "\\WORK\\"},
        {"c:\\a\\.\\b\\..\\c", "C:\\A\\C"},
        {"C:/x/Y", "C:\\X\\Y"},
        {"\\abs", "C:\\ABS"},
        {"C:rel", here + "\\REL"},
        {"C:", here},
        {"C:\\", "C:\\"},
        {"c:\\games\\", "C:\\GAMES\\"},
        {"\\..\\..\\x", "C:\\X"},
        {"..\\..\\..\\..\\..\\..\\..\\..\\..\\..", "C:\\"},
        {"d:\\foo\\bar", "D:\\FOO\\BAR"},
        {"d:foo", "D:\\FOO"},
        {"\x84"
         "a.txt",
         here + "\\\x84"
                "A.TXT"},  // only ASCII letters change case
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("path \"" + c.path + "\"");
        ShortString expanded;
        ExpandPath(Dos(c.path), expanded);
        EXPECT_EQ(Text(expanded), c.expanded);
    }
}

TEST_F(PathsTest, ExpandPathWorksInPlaceAndMarksACutResult) {
    ShortString path = Dos("sub");
    ExpandPath(path, path);
    EXPECT_EQ(Text(path), Upper(DosFormOfHost(scratch_)) + "\\SUB");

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
