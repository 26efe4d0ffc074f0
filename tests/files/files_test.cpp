// The file and directory services over the host file system.
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/host/dos_errors.h"
#include "tests/files/files_fixture.h"

namespace {

constexpr Place kAt = MakePlace(0x0042, 0x0000);

class FilesTest : public ScratchDirTest {};

void WriteWithService(const char* name, const std::string& content) {
    FileHandle file;
    BindFile(file, name);
    CreateEmpty(file, 1, kAt);
    WriteBlock(file, content.data(), static_cast<uint16_t>(content.size()), kAt);
    CloseFile(file, kAt);
}

std::string ReadWithService(const char* name) {
    FileHandle file;
    BindFile(file, name);
    OpenExisting(file, 1, kAt);
    std::string content(static_cast<size_t>(FileLength(file, kAt)), '\0');
    ReadBlock(file, content.data(), static_cast<uint16_t>(content.size()), kAt);
    EXPECT_TRUE(AtEnd(file, kAt));
    CloseFile(file, kAt);
    return content;
}

TEST_F(FilesTest, BlocksReadAndWriteInRecords) {
    WriteWithService("data.bin", "ABCDEFG");
    FileHandle file;
    BindFile(file, "DATA.BIN");
    OpenExisting(file, 2, kAt);
    EXPECT_EQ(FileLength(file, kAt), 3);  // the odd last byte is no record
    char words[8] = {};
    ReadBlock(file, words, 0, kAt);  // nothing
    EXPECT_FALSE(AtEnd(file, kAt));
    EXPECT_EQ(ReadBlockCounted(file, words, 2, kAt), 2);
    EXPECT_EQ(std::string(words, 4), "ABCD");
    EXPECT_EQ(ReadBlockCounted(file, words, 2, kAt), 1);  // "EF" and the odd "G"
    EXPECT_TRUE(AtEnd(file, kAt));
    EXPECT_EQ(ReadBlockCounted(file, words, 2, kAt), 0);
    SeekRecord(file, 1, kAt);
    ReadBlock(file, words, 1, kAt);
    EXPECT_EQ(std::string(words, 2), "CD");
    // Opening again starts over; the earlier descriptor is not left behind.
    int earlier = file.native;
    OpenExisting(file, 1, kAt);
    EXPECT_EQ(file.native, earlier);
    CloseFile(file, kAt);
    EXPECT_FALSE(file.open);

    // CreateEmpty cuts an existing file to length 0.
    BindFile(file, "Data.Bin");
    CreateEmpty(file, 1, kAt);
    CloseFile(file, kAt);
    EXPECT_EQ(ReadHostFile("data.bin"), "");
    EXPECT_FALSE(HostEntryExists("Data.Bin"));
}

// While it is written a file is never wider open than when it is done,
// whatever the umask, so that nobody can open it for writing and keep that
// descriptor into the installed file; at its close it takes its mode: the
// release's, or 666 less the umask without one. A new name and one
// replaced alike.
TEST_F(FilesTest, AFileBeingMadeIsWritableByItsOwnerAloneUntilItsClose) {
    const mode_t mask = umask(0);
    WriteWithService("OLD.TXT", "old");
    const FileStamp none{kStampNone, false, 0, 0, 0};
    const FileStamp executable{kStampSeconds, true, 1000000000u, 0, 0};
    struct Case {
        const char* name;
        FileStamp stamp;
        mode_t closed;
    } cases[] = {{"NEW.TXT", none, 0666},
                 {"OLD.TXT", none, 0666},
                 {"NEW.EXE", executable, 0755},
                 {"OLD.TXT", executable, 0755}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FileHandle file;
        BindFile(file, c.name);
        CreateEmpty(file, 1, kAt);
        StampFile(file, c.stamp, kAt);
        WriteBlock(file, "bytes", 5, kAt);
        struct stat st {};
        ASSERT_EQ(fstat(file.native, &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0644u);
        CloseFile(file, kAt);
        ASSERT_EQ(stat(c.name, &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.closed);
    }
    umask(mask);
}

// A symbolic link at a name the installer writes is replaced, so that
// nothing outside the destination is ever written through it.
TEST_F(FilesTest, SymbolicLinksAtWrittenNamesAreReplaced) {
    ASSERT_EQ(mkdir("elsewhere", 0777), 0);
    WriteHostFile("elsewhere/victim", "precious");
    struct Case {
        const char* what;
        std::string target;
    } cases[] = {
        {"a link to a file", "elsewhere/victim"},
        {"a link to a directory", "elsewhere"},
        {"a dangling link", "elsewhere/nothing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(symlink(c.target.c_str(), "OUT.BIN"), 0);
        WriteWithService("out.bin", "new");
        struct stat status;
        ASSERT_EQ(lstat("OUT.BIN", &status), 0);
        EXPECT_TRUE(S_ISREG(status.st_mode));
        EXPECT_EQ(ReadWithService("OUT.BIN"), "new");
        EXPECT_FALSE(HostEntryExists("elsewhere/nothing"));

        // Renaming onto a link replaces the link too.
        ASSERT_EQ(unlink("OUT.BIN"), 0);
        ASSERT_EQ(symlink(c.target.c_str(), "FINAL.TXT"), 0);
        WriteWithService("TEMPUNP.TMP", "decoded");
        FileHandle file;
        BindFile(file, "TEMPUNP.TMP");
        RenameFile(file, Dos("final.txt"), kAt);
        ASSERT_EQ(lstat("FINAL.TXT", &status), 0);
        EXPECT_TRUE(S_ISREG(status.st_mode));
        EXPECT_EQ(ReadHostFile("FINAL.TXT"), "decoded");
        ASSERT_EQ(unlink("FINAL.TXT"), 0);
    }
    EXPECT_EQ(ReadHostFile("elsewhere/victim"), "precious");
}

// The payload source is only read: an executable without write permission,
// and the running executable itself (never writable while it runs), open.
TEST_F(FilesTest, ReadOnlyAndRunningExecutablesOpenForReading) {
    WriteHostFile("SETUP.EXE", "MZ payload");
    ASSERT_EQ(chmod("SETUP.EXE", 0555), 0);
    ChildOutcome outcome = RunInChild([] {
        BecomeUnprivileged();
        FileHandle file;
        BindFile(file, "setup.exe");
        OpenExisting(file, 1, kAt);
        char bytes[10];
        ReadBlock(file, bytes, 10, kAt);
        CloseFile(file, kAt);
        _exit(std::string(bytes, 10) == "MZ payload" ? 0 : 1);
    });
    EXPECT_EQ(outcome.exitCode, 0) << outcome.output;

    ShortString own;
    OwnProgramPath(own);
    FileHandle file;
    BindFile(file, own);
    OpenExisting(file, 1, kAt);
    char magic[4];
    ReadBlock(file, magic, 4, kAt);
    CloseFile(file, kAt);
    EXPECT_EQ(std::string(magic, 4),
              "\x7f"
              "ELF");
}

TEST_F(FilesTest, RenameReplacesAPlainFileButNotADirectory) {
    WriteWithService("TEMPUNP.TMP", "fresh");
    WriteHostFile("Readme.Txc", "stale");
    FileHandle file;
    BindFile(file, "TEMPUNP.TMP");
    RenameFile(file, Dos("README.TXC"), kAt);
    EXPECT_EQ(Text(file.name), "README.TXC");        // rebound
    EXPECT_EQ(ReadHostFile("Readme.Txc"), "fresh");  // the same entry, replaced
    EXPECT_FALSE(HostEntryExists("TEMPUNP.TMP"));
    EXPECT_FALSE(HostEntryExists("README.TXC"));

    // Another case of its own name: it takes the spelling given.
    RenameFile(file, Dos("readme.txc"), kAt);
    EXPECT_EQ(ReadHostFile("readme.txc"), "fresh");
    EXPECT_FALSE(HostEntryExists("Readme.Txc"));

    // Two host names of one file: the old one goes.
    ASSERT_EQ(link("readme.txc", "HARD.LNK"), 0);
    RenameFile(file, Dos("hard.lnk"), kAt);
    EXPECT_FALSE(HostEntryExists("readme.txc"));
    EXPECT_EQ(ReadHostFile("HARD.LNK"), "fresh");

    ASSERT_EQ(mkdir("TAKEN", 0777), 0);
    ChildOutcome outcome = RunInChild([&] { RenameFile(file, Dos("taken"), kAt); });
    EXPECT_EQ(outcome.exitCode, kErrorAccessDenied);
    EXPECT_EQ(ReadHostFile("HARD.LNK"), "fresh");
    // Not even a directory onto an empty one, which the host alone would allow.
    ASSERT_EQ(mkdir("MOVING", 0777), 0);
    outcome = RunInChild([&] {
        FileHandle directory;
        BindFile(directory, "MOVING");
        RenameFile(directory, Dos("TAKEN"), kAt);
    });
    EXPECT_EQ(outcome.exitCode, kErrorAccessDenied);
    EXPECT_TRUE(HostEntryExists("MOVING"));
}

TEST_F(FilesTest, MakeDirMakesOneLevelAndUncheckedKeepsTheNumber) {
    MakeDir(Dos("Games"), kAt);
    struct stat status;
    ASSERT_EQ(stat("Games", &status), 0);  // made as given
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    MakeDir(Dos("GAMES\\Inner"), kAt);
    EXPECT_EQ(stat("Games/Inner", &status), 0);

    EXPECT_EQ(TakeIoResult(), 0);
    MakeDirUnchecked(Dos("MISSING\\LEVEL"));
    EXPECT_FALSE(HostEntryExists("MISSING"));
    MakeDirUnchecked(Dos("Other"));  // a success keeps the earlier failure
    EXPECT_EQ(TakeIoResult(), kErrorPathNotFound);
    EXPECT_EQ(TakeIoResult(), 0);
    MakeDirUnchecked(Dos("games"));
    EXPECT_EQ(TakeIoResult(), kErrorAccessDenied);
    MakeDirUnchecked(Dos("C:"));  // a root is never made
    EXPECT_EQ(TakeIoResult(), kErrorAccessDenied);
}

TEST_F(FilesTest, FindEntryHonoursTheAttributeMask) {
    ASSERT_EQ(mkdir("Dir", 0777), 0);
    ASSERT_EQ(mkdir(".hidden", 0777), 0);
    WriteHostFile("plain.txt", "");
    WriteHostFile(".dotfile", "");
    WriteHostFile("locked.txt", "");
    ASSERT_EQ(chmod("locked.txt", 0444), 0);
    ASSERT_EQ(symlink("Dir", "LinkDir"), 0);
    struct Case {
        std::string path;
        uint8_t mask;
        uint16_t result;
    } cases[] = {
        {"DIR", kAttributeDirectory, 0},
        {"DIR", 0, kErrorNoMoreEntries},  // a directory only when asked for
        {"PLAIN.TXT", kAttributeDirectory, 0},
        {"PLAIN.TXT", 0, 0},
        {"LOCKED.TXT", kAttributeDirectory, 0},  // read-only does not hide
        {"LINKDIR", kAttributeDirectory, 0},
        {".HIDDEN", kAttributeDirectory, kErrorNoMoreEntries},
        {".HIDDEN", kAttributeDirectory | 0x02, 0},
        {".DOTFILE", kAttributeDirectory, kErrorNoMoreEntries},
        {".dotfile", 0x02, 0},
        {"NONE", kAttributeDirectory, kErrorFileNotFound},
        {"NONE\\X", kAttributeDirectory, kErrorPathNotFound},
        {"C:", kAttributeDirectory, kErrorFileNotFound},  // the bare drive has no entry
        {"C:\\", kAttributeDirectory, kErrorFileNotFound},
        {"D:\\DIR", kAttributeDirectory, kErrorInvalidDrive},
        {DosFormOfHost(scratch_) + "\\dir", kAttributeDirectory, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " mask " + std::to_string(c.mask));
        FindEntry(Dos(c.path), c.mask);
        EXPECT_EQ(SearchResult(), c.result);
    }
}

TEST_F(FilesTest, CurrentAndChangeDirFollowTheHostDirectory) {
    ASSERT_EQ(mkdir("Place", 0777), 0);
    ASSERT_EQ(mkdir("Place/Inner", 0777), 0);
    ShortString start;
    CurrentDir(start, kAt);
    EXPECT_EQ(Text(start), DosFormOfHost(scratch_));

    ChangeDir(Dos("place\\INNER"), kAt);
    ShortString current;
    CurrentDir(current, kAt);
    EXPECT_EQ(Text(current), DosFormOfHost(scratch_) + "\\Place\\Inner");
    ChangeDir(Dos("C:.."), kAt);
    CurrentDir(current, kAt);
    EXPECT_EQ(Text(current), DosFormOfHost(scratch_) + "\\Place");
    ChangeDir(Dos("C:\\"), kAt);
    CurrentDir(current, kAt);
    EXPECT_EQ(Text(current), "C:\\");
    ChangeDir(start, kAt);
    CurrentDir(current, kAt);
    EXPECT_EQ(Text(current), Text(start));

    // A directory whose name CP437 cannot write can be in, but not named.
    ASSERT_EQ(mkdir("\xe6\x97\xa5", 0777), 0);
    ChildOutcome outcome = RunInChild([] {
        if (chdir("\xe6\x97\xa5") != 0) _exit(98);
        WriteWithService("TEMPINST.QEM", "x");  // relative names still work there
        ShortString unnamed;
        CurrentDir(unnamed, kAt);
    });
    EXPECT_EQ(outcome.exitCode, kErrorPathNotFound);
    EXPECT_EQ(ReadHostFile("\xe6\x97\xa5/TEMPINST.QEM"), "x");
}

// Lengths and positions are 64-bit, in records of either size.
TEST_F(FilesTest, LargeFilesKeepTheirOffsets) {
    constexpr off_t k4G = off_t{1} << 32;
    int fd = open("BIG.BIN", O_WRONLY | O_CREAT, 0666);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, "ABCD", 4, k4G - 2), 4);  // a sparse file, 4 GiB + 2 bytes
    close(fd);

    FileHandle file;
    BindFile(file, "BIG.BIN");
    OpenExisting(file, 2, kAt);
    SeekRecord(file, INT32_MAX, kAt);  // byte 4 GiB - 2, beyond any 32-bit offset
    char bytes[2];
    ReadBlock(file, bytes, 1, kAt);
    EXPECT_EQ(std::string(bytes, 2), "AB");
    EXPECT_FALSE(AtEnd(file, kAt));
    ReadBlock(file, bytes, 1, kAt);
    EXPECT_EQ(std::string(bytes, 2), "CD");
    EXPECT_TRUE(AtEnd(file, kAt));
    CloseFile(file, kAt);
    OpenExisting(file, 1, kAt);
    SeekRecord(file, k4G - 1, kAt);
    ReadBlock(file, bytes, 2, kAt);
    EXPECT_EQ(std::string(bytes, 2), "BC");
    EXPECT_EQ(FileLength(file, kAt), k4G + 2);
    CloseFile(file, kAt);

    // Lengths are counted in 64 bits, past what 32 hold.
    struct Case {
        off_t size;
        uint8_t recordSize;
        FileOffset length;
    } cases[] = {
        {INT32_MAX, 1, INT32_MAX},     {off_t{INT32_MAX} + 1, 1, FileOffset{INT32_MAX} + 1},
        {k4G - 1, 2, INT32_MAX},       {k4G + 2, 2, (k4G + 2) / 2},
        {5 * k4G + 3, 1, 5 * k4G + 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " bytes in records of " +
                     std::to_string(c.recordSize));
        ASSERT_EQ(truncate("BIG.BIN", c.size), 0);
        ChildOutcome outcome = RunInChild([&] {
            FileHandle big;
            BindFile(big, "BIG.BIN");
            OpenExisting(big, c.recordSize, kAt);
            _exit(FileLength(big, kAt) == c.length ? 0 : 1);
        });
        EXPECT_EQ(outcome.exitCode, 0);
    }
}

}  // namespace
