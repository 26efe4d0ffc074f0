// What the host file services keep of open files and of the directories they
// work in: buffered writes that every handle sees and every length counts, a
// write that fails where it is flushed, what is pending written at the end,
// and names matched in any case without a scan, however many there are and
// whoever else adds some.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <strings.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "platform/failure.h"
#include "platform/files.h"
#include "tests/files/files_fixture.h"

namespace {

constexpr Place kWrite = MakePlace(0x0051, 0x0001);
constexpr Place kClose = MakePlace(0x0051, 0x0002);
constexpr Place kSeek = MakePlace(0x0051, 0x0003);
constexpr Place kRename = MakePlace(0x0051, 0x0004);
constexpr Place kOther = MakePlace(0x0051, 0x0005);

class KeptFilesTest : public ScratchDirTest {};

std::string Bytes(size_t n, char seed) {
    std::string bytes(n, '\0');
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>(seed + i * 7);
    return bytes;
}

std::string Report(uint16_t number, Place at) {
    char text[64];
    snprintf(text, sizeof text, "Runtime error %03u at %04X:%04X.\n", number,
             static_cast<unsigned>(at >> 16), static_cast<unsigned>(at & 0xFFFF));
    return text;
}

TEST_F(KeptFilesTest, PendingWritesCountInLengthsAndReachEveryHandle) {
    const std::string first = Bytes(5000, 'a');
    FileHandle writer;
    BindFile(writer, "DATA.BIN");
    CreateEmpty(writer, 1, kWrite);
    WriteBlock(writer, first.data(), 5000, kWrite);
    EXPECT_EQ(FileLength(writer, kOther), 5000);
    EXPECT_TRUE(AtEnd(writer, kOther));

    // A second handle of the same file sees what the first one holds.
    FileHandle reader;
    BindFile(reader, "data.bin");
    OpenExisting(reader, 1, kOther);
    EXPECT_EQ(FileLength(reader, kOther), 5000);
    std::string got(5000, '\0');
    ReadBlock(reader, got.data(), 5000, kOther);
    EXPECT_EQ(got, first);
    EXPECT_TRUE(AtEnd(reader, kOther));

    // Written on through the first, over bytes the second has read already.
    WriteBlock(writer, "tail", 4, kWrite);
    SeekRecord(writer, 10, kSeek);
    WriteBlock(writer, "XY", 2, kWrite);
    EXPECT_EQ(FileLength(writer, kOther), 5004);
    EXPECT_FALSE(AtEnd(writer, kOther));
    EXPECT_EQ(FileLength(reader, kOther), 5004);
    EXPECT_FALSE(AtEnd(reader, kOther));
    SeekRecord(reader, 10, kSeek);
    char two[2];
    ReadBlock(reader, two, 2, kOther);
    EXPECT_EQ(std::string(two, 2), "XY");
    std::string expected = first + "tail";
    expected.replace(10, 2, "XY");
    EXPECT_EQ(ReadHostFile("DATA.BIN"), expected);

    // Made anew by a third open: the new file takes the name at its close,
    // and the reader goes on reading the old one, whole.
    FileHandle again;
    BindFile(again, "DATA.BIN");
    CreateEmpty(again, 1, kWrite);
    EXPECT_EQ(FileLength(reader, kOther), 5004);
    EXPECT_EQ(ReadHostFile("DATA.BIN"), expected);
    CloseFile(again, kClose);
    EXPECT_EQ(ReadHostFile("DATA.BIN"), "");
    CloseFile(reader, kClose);
    CloseFile(writer, kClose);
    EXPECT_EQ(ReadHostFile("DATA.BIN"), "");

    // What a lone writer still holds goes to the file before another open
    // cuts it, not after.
    CreateEmpty(writer, 1, kWrite);
    WriteBlock(writer, "held", 4, kWrite);
    CreateEmpty(again, 1, kWrite);
    CloseFile(writer, kClose);
    CloseFile(again, kClose);
    EXPECT_EQ(ReadHostFile("DATA.BIN"), "");
}

// A file system that takes 1000 bytes of a file and no more: the failure is
// reported at the call whose flush met it, and the file cut short is not
// left under its name.
TEST_F(KeptFilesTest, AWriteThatFailsFailsAtTheCallThatFlushedIt) {
    const std::string content = Bytes(200 * 1024, 'k');
    struct Case {
        const char* what;
        std::function<void(FileHandle&)> steps;
        Place at;
    } cases[] = {
        {"a file shorter than the buffer meets the limit at its close",
         [&](FileHandle& file) {
             WriteBlock(file, content.data(), 3000, kWrite);
             CloseFile(file, kClose);
         },
         kClose},
        {"a file longer than the buffer meets it at the write that fills the buffer",
         [&](FileHandle& file) {
             for (size_t at = 0; at < content.size(); at += 4096) {
                 WriteBlock(file, content.data() + at, 4096, kWrite);
             }
             CloseFile(file, kClose);
         },
         kWrite},
        {"a seek writes what is pending",
         [&](FileHandle& file) {
             WriteBlock(file, content.data(), 3000, kWrite);
             SeekRecord(file, 0, kSeek);
         },
         kSeek},
        {"a rename writes what is pending",
         [&](FileHandle& file) {
             WriteBlock(file, content.data(), 3000, kWrite);
             RenameFile(file, Dos("MOVED.BIN"), kRename);
         },
         kRename},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        unlink("OUT.BIN");
        unlink("MOVED.BIN");
        ChildOutcome outcome = RunInChild([&] {
            signal(SIGXFSZ, SIG_IGN);
            struct rlimit limit = {1000, 1000};
            setrlimit(RLIMIT_FSIZE, &limit);
            FileHandle file;
            BindFile(file, "OUT.BIN");
            CreateEmpty(file, 1, kOther);
            c.steps(file);
        });
        EXPECT_EQ(outcome.exitCode, kErrorDiskWrite);
        EXPECT_EQ(outcome.output, "[released]" + Report(kErrorDiskWrite, c.at));
        EXPECT_FALSE(HostEntryExists("OUT.BIN"));
        EXPECT_FALSE(HostEntryExists("MOVED.BIN"));
    }
}

// A file still being written when the program ends, whichever way, is cut
// short: it is removed, and an older file at its name stays as it was. A
// file finished before is on disk whole.
TEST_F(KeptFilesTest, TheEndAndAFailureLeaveNoFileCutShort) {
    const std::string content = Bytes(3000, 'e');
    struct Case {
        const char* what;
        std::function<void()> end;
        int exitCode;
    } cases[] = {
        {"the end", [] { EndProgram(7); }, 7},
        {"a failure of another file",
         [] {
             FileHandle missing;
             BindFile(missing, "MISSING.BIN");
             OpenExisting(missing, 1, kOther);
         },
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        unlink("OPEN.BIN");
        WriteHostFile("OLD.BIN", "old");
        ChildOutcome outcome = RunInChild([&] {
            FileHandle done;
            BindFile(done, "DONE.BIN");
            CreateEmpty(done, 1, kOther);
            WriteBlock(done, content.data(), 3000, kWrite);
            CloseFile(done, kClose);
            FileHandle file;
            BindFile(file, "OPEN.BIN");
            CreateEmpty(file, 1, kOther);
            WriteBlock(file, content.data(), 3000, kWrite);
            FileHandle old;
            BindFile(old, "OLD.BIN");
            CreateEmpty(old, 1, kOther);
            WriteBlock(old, content.data(), 3000, kWrite);
            c.end();
        });
        EXPECT_EQ(outcome.exitCode, c.exitCode);
        EXPECT_EQ(ReadHostFile("DONE.BIN"), content);
        EXPECT_FALSE(HostEntryExists("OPEN.BIN"));
        EXPECT_EQ(ReadHostFile("OLD.BIN"), "old");
        // Nor is the new file that was to replace the old one.
        size_t names = 0;
        for (const auto& entry : std::filesystem::directory_iterator(".")) {
            (void)entry;
            ++names;
        }
        EXPECT_EQ(names, 2u);
    }
}

// In a directory the services made, names are matched in any case from what
// they keep of it, and follow every name they make there.
TEST_F(KeptFilesTest, NamesInAMadeDirectoryMatchInAnyCase) {
    MakeDir(Dos("Made"), kOther);
    ChangeDir(Dos("MADE"), kOther);
    FileHandle file;
    BindFile(file, "a.txt");
    CreateEmpty(file, 1, kOther);
    WriteBlock(file, "1", 1, kWrite);
    CloseFile(file, kClose);
    BindFile(file, "A.TXT");
    CreateEmpty(file, 1, kOther);
    WriteBlock(file, "2", 1, kWrite);
    CloseFile(file, kClose);

    FindEntry(Dos("SUB"), kAttributeDirectory);
    EXPECT_EQ(SearchResult(), 2);
    MakeDir(Dos("sub"), kOther);
    FindEntry(Dos("SUB"), kAttributeDirectory);
    EXPECT_EQ(SearchResult(), 0);
    MakeDirUnchecked(Dos("Sub"));
    EXPECT_EQ(TakeIoResult(), kErrorAccessDenied);

    BindFile(file, "A.txt");
    RenameFile(file, Dos("B.txt"), kRename);
    // Away and back again: the directory is known by what it is.
    ChangeDir(Dos("..\\made\\sub"), kOther);
    ChangeDir(Dos("..\\..\\mADE"), kOther);
    BindFile(file, "b.TXT");
    OpenExisting(file, 1, kOther);
    char byte;
    ReadBlock(file, &byte, 1, kOther);
    CloseFile(file, kClose);
    EXPECT_EQ(byte, '2');

    ShortString here;
    CurrentDir(here, kOther);
    EXPECT_EQ(Text(here), DosFormOfHost(scratch_) + "\\Made");
    EXPECT_EQ(ReadHostFile(scratch_ + "/Made/B.txt"), "2");
    EXPECT_FALSE(HostEntryExists(scratch_ + "/Made/a.txt"));
    EXPECT_FALSE(HostEntryExists(scratch_ + "/Made/A.TXT"));
    EXPECT_FALSE(HostEntryExists(scratch_ + "/Made/Sub"));
}

// While a file stays open, as the archive copy does through an extraction,
// what is kept of the current directory follows every change of directory:
// the names of one made directory are never taken for another's.
TEST_F(KeptFilesTest, WhileAFileStaysOpenEveryChangeOfDirectoryIsFollowed) {
    auto write = [](const char* name, char content) {
        FileHandle file;
        BindFile(file, name);
        CreateEmpty(file, 1, kOther);
        WriteBlock(file, &content, 1, kWrite);
        CloseFile(file, kClose);
    };
    MakeDir(Dos("One"), kOther);
    ChangeDir(Dos("One"), kOther);
    write("a.txt", '1');
    ChangeDir(Dos(".."), kOther);
    MakeDir(Dos("Two"), kOther);
    ChangeDir(Dos("Two"), kOther);
    FileHandle held;
    BindFile(held, "HELD.BIN");
    CreateEmpty(held, 1, kOther);
    write("b.txt", '2');
    ChangeDir(Dos("..\\One"), kOther);
    write("A.TXT", '3');  // the name of One, not of Two, which lacks it
    CloseFile(held, kClose);
    EXPECT_EQ(ReadHostFile(scratch_ + "/One/a.txt"), "3");
    EXPECT_FALSE(HostEntryExists(scratch_ + "/One/A.TXT"));
    EXPECT_EQ(ReadHostFile(scratch_ + "/Two/b.txt"), "2");
}

// Names in a directory the services made, few or thousands, and in one that
// was there before with thousands of its own: every name is found in any
// case, those beyond the first 4096 too, and so is what another program puts
// there meanwhile, so that no second name is made beside any of them.
TEST_F(KeptFilesTest, EveryNameOfABigDirectoryIsFoundWhoeverMadeIt) {
    auto name = [](const char* format, int i) {
        char text[32];
        snprintf(text, sizeof text, format, i);
        return std::string(text);
    };
    auto write = [](const std::string& file, const std::string& content) {
        FileHandle handle;
        BindFile(handle, Dos(file));
        CreateEmpty(handle, 1, kOther);
        WriteBlock(handle, content.data(), static_cast<uint16_t>(content.size()), kWrite);
        CloseFile(handle, kClose);
    };
    auto entries = [](const std::string& dir) {
        int count = 0;
        DIR* listing = opendir(dir.c_str());
        while (const struct dirent* entry = readdir(listing)) {
            if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) ++count;
        }
        closedir(listing);
        return count;
    };
    struct Case {
        const char* what;
        const char* dir;
        int names;     // made through the services
        int oldNames;  // there before, made on the host
    } cases[] = {{"a small directory the services made", "Small", 10, 0},
                 {"a big directory the services made", "Made", 5000, 0},
                 {"a big directory that was there before", "Old", 5000, 5000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string dir = scratch_ + "/" + c.dir;
        // Others may write to it: what they do there is looked for. (In a
        // directory of the user's own nobody else can add a name.)
        const mode_t mask = umask(0);
        if (c.oldNames == 0) {
            MakeDir(Dos(c.dir), kOther);
            umask(mask);
        } else {
            ASSERT_EQ(mkdir(dir.c_str(), 0777), 0);
            umask(mask);
            for (int i = 0; i < c.oldNames; ++i) {
                close(open((dir + "/" + name("OLD%04d.DAT", i)).c_str(), O_WRONLY | O_CREAT, 0644));
            }
        }
        ChangeDir(Dos(c.dir), kOther);
        for (int i = 0; i < c.names; ++i) write(name("NEW%04d.DAT", i), "");
        for (int i : {0, 1, 2047, 4095, 4096, c.names - 1}) {
            if (i >= c.names) continue;
            write(name("new%04d.dat", i), "again");
            EXPECT_EQ(ReadHostFile(dir + "/" + name("NEW%04d.DAT", i)), "again") << i;
        }
        if (c.oldNames > 0) {
            write("old4321.dat", "again");
            EXPECT_EQ(ReadHostFile(dir + "/OLD4321.DAT"), "again");
        }

        // Behind the services' back, as another program would; the
        // directory among the names changes the link count, which every file
        // system shows at once, however coarse its clock.
        ASSERT_EQ(mkdir((dir + "/Docs").c_str(), 0755), 0);
        WriteHostFile(dir + "/readme.txt", "theirs");
        WriteHostFile(dir + "/pair.txt", "one");
        WriteHostFile(dir + "/PAIR.TXT", "two");
        FindEntry(Dos("DOCS"), kAttributeDirectory);
        EXPECT_EQ(SearchResult(), 0);
        write("README.TXT", "ours");
        EXPECT_EQ(ReadHostFile(dir + "/readme.txt"), "ours");

        // Of two names that fold alike, the one erased takes only itself
        // from what is kept; a name renamed away is gone from it.
        FileHandle file;
        BindFile(file, "PAIR.TXT");
        EraseFile(file, kOther);
        write("Pair.Txt", "three");
        EXPECT_EQ(ReadHostFile(dir + "/pair.txt"), "three");
        BindFile(file, "NEW0007.DAT");
        RenameFile(file, Dos("MOVED.DAT"), kRename);
        FindEntry(Dos("new0007.dat"), 0);
        EXPECT_EQ(SearchResult(), 2);
        FindEntry(Dos("moved.dat"), 0);
        EXPECT_EQ(SearchResult(), 0);

        // The new names, Docs, readme.txt, pair.txt: nothing twice.
        EXPECT_EQ(entries(dir), c.oldNames + c.names + 3);
        ChangeDir(Dos(".."), kOther);
    }
}

// In a directory of the user's own, whose kept names are trusted without a
// look at the disk, a new name is made with no look before it: the create is
// the check. Whatever is at that very name all the same (put there by the
// user's own hand, unseen) is met as a look would have met it, and is known
// from then on; a name in another case is still the one written.
TEST_F(KeptFilesTest, TheCreateItselfFindsWhatIsAtTheName) {
    auto write = [](const char* name, const char* content) {
        FileHandle file;
        BindFile(file, name);
        CreateEmpty(file, 1, kOther);
        WriteBlock(file, content, static_cast<uint16_t>(strlen(content)), kWrite);
        CloseFile(file, kClose);
    };
    auto names = [] {
        int count = 0;
        for (const auto& entry : std::filesystem::directory_iterator(".")) {
            (void)entry;
            ++count;
        }
        return count;
    };
    struct Case {
        const char* what;
        std::function<void()> put;  // at NAME.TXT, on the host
        int exitCode;               // of writing NAME.TXT; 0 when it is written
    } cases[] = {
        {"a file of two names: the other name keeps its content",
         [] {
             WriteHostFile("OTHER.TXT", "theirs");
             ASSERT_EQ(link("OTHER.TXT", "NAME.TXT"), 0);
         },
         0},
        {"a link: replaced, never written through",
         [this] {
             WriteHostFile(scratch_ + "/TARGET.TXT", "target");
             ASSERT_EQ(symlink((scratch_ + "/TARGET.TXT").c_str(), "NAME.TXT"), 0);
         },
         0},
        {"a link that leads nowhere", [] { ASSERT_EQ(symlink("/nowhere", "NAME.TXT"), 0); }, 0},
        {"a named pipe: refused", [] { ASSERT_EQ(mkfifo("NAME.TXT", 0644), 0); },
         kErrorAccessDenied},
        {"a directory: refused", [] { ASSERT_EQ(mkdir("NAME.TXT", 0755), 0); }, kErrorAccessDenied},
        {"a case variant the services made: written, no second name",
         [&write] { write("name.txt", "before"); }, 0},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string dir = "Own" + std::to_string(index++);
        MakeDir(Dos(dir), kOther);
        ChangeDir(Dos(dir), kOther);
        struct stat status;
        ASSERT_EQ(stat(".", &status), 0);
        ASSERT_EQ(status.st_mode & 022, 0u) << "only its owner may write to it";
        write("FIRST.TXT", "1");  // the names are kept from here on
        c.put();
        const int before = names();
        ChildOutcome outcome = RunInChild([&] { write("NAME.TXT", "ours"); });
        EXPECT_EQ(outcome.exitCode, c.exitCode);
        if (c.exitCode == 0) {
            // The same in this process, which then writes the name in
            // another case: it is the one just made, known without a scan.
            write("NAME.TXT", "ours");
            write("Name.Txt", "again");
            EXPECT_EQ(names(), before);
            std::string spelled;
            for (const auto& entry : std::filesystem::directory_iterator(".")) {
                const std::string name = entry.path().filename().string();
                if (strcasecmp(name.c_str(), "name.txt") == 0) spelled = name;
            }
            EXPECT_EQ(ReadHostFile(spelled), "again");
            EXPECT_FALSE(std::filesystem::is_symlink(spelled));
        } else {
            struct stat left;
            ASSERT_EQ(lstat("NAME.TXT", &left), 0);
            EXPECT_TRUE(S_ISFIFO(left.st_mode) || S_ISDIR(left.st_mode));
            EXPECT_EQ(names(), before);
        }
        ChangeDir(Dos(".."), kOther);
    }
    EXPECT_EQ(ReadHostFile("Own0/OTHER.TXT"), "theirs");
    EXPECT_EQ(ReadHostFile("TARGET.TXT"), "target");
    EXPECT_FALSE(HostEntryExists("/nowhere"));
}

}  // namespace
