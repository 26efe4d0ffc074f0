// Error numbers: the host-error table, the numbers real failing operations
// give, and the failure report with its exit code.
#include <errno.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "platform/failure.h"
#include "platform/files.h"
#include "platform/host/dos_errors.h"
#include "platform/host/failure_words.h"
#include "platform/host/host_places.h"
#include "tests/files/counting_terminal.h"
#include "tests/files/files_fixture.h"

namespace {

// The two lookups part only at ENOENT: a missing last name gives 2 (file not found), a name
// missing on the way to it gives 3 (path not found). A row that holds the same number twice pins
// that the position in the path makes no difference. EOWNERDEAD stands in for the host errors
// without a row of their own.
TEST(DosErrors, HostErrorsMapToDosNumbers) {
    struct Case {
        int hostError;
        uint16_t atEntry;
        uint16_t onTheWay;
    } cases[] = {
        {ENOENT, 2, 3},    {ENOTDIR, 3, 3},       {ENAMETOOLONG, 3, 3}, {ELOOP, 3, 3},
        {EMFILE, 4, 4},    {ENFILE, 4, 4},        {EACCES, 5, 5},       {EPERM, 5, 5},
        {EISDIR, 5, 5},    {EEXIST, 5, 5},        {ENOTEMPTY, 5, 5},    {ETXTBSY, 5, 5},
        {EXDEV, 17, 17},   {ENOSPC, 101, 101},    {EDQUOT, 101, 101},   {EFBIG, 101, 101},
        {EROFS, 150, 150}, {ENOMEDIUM, 152, 152}, {ENXIO, 152, 152},    {EBADMSG, 154, 154},
        {EIO, 162, 162},   {EOWNERDEAD, 5, 5},  // anything else is refused access
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hostError);
        EXPECT_EQ(DosErrorFor(c.hostError), c.atEntry);
        EXPECT_EQ(DosPathErrorFor(c.hostError), c.onTheWay);
    }
}

// FailStop ends its process, so each case runs in a child. The number is printed in decimal with
// at least three digits and the place as two four-digit hex words: 2 at 1:1 reads "002 at
// 0001:0001".
TEST(FailureReport, WritesTheReportAfterReleasingTheTerminalAndExitsWithTheNumber) {
    struct Case {
        uint16_t number;
        Place at;
        std::string report;
        int exitCode;
    } cases[] = {
        {2, MakePlace(0x0001, 0x0001), "Runtime error 002 at 0001:0001.\n", 2},
        {101, MakePlace(0x0003, 0x000A), "Runtime error 101 at 0003:000A.\n", 101},
        {162, MakePlace(0x00F0, 0xBEEF), "Runtime error 162 at 00F0:BEEF.\n", 162},
        {255, MakePlace(0xFFFF, 0x0000), "Runtime error 255 at FFFF:0000.\n", 255},
        // Beyond 8 bits the exit code would read as another number, even 0.
        {1024, MakePlace(0x0002, 0x0004), "Runtime error 1024 at 0002:0004.\n", 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.report);
        ChildOutcome outcome = RunInChild([&] { FailStop(c.number, c.at); });
        // The mark and the report travel through the same pipe, so comparing the whole string also
        // checks their order: a report written before the release would put the mark last.
        EXPECT_EQ(outcome.output, kReleaseMark + c.report);
        EXPECT_EQ(outcome.exitCode, c.exitCode);
    }
}

// Losing the reader of standard output must not change how the program ends. If SIGPIPE took its
// default course, the child would die of the signal and RunInChild would return exit code -1 with
// a nonzero signal.
TEST(FailureReport, KeepsItsExitCodeWhenStandardOutputIsGone) {
    struct Case {
        const char* what;
        std::function<void()> end;
        int exitCode;
    } cases[] = {
        {"failure", [] { FailStop(5, MakePlace(1, 2)); }, 5},
        {"end", [] { EndProgram(9); }, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ChildOutcome outcome = RunInChild([&] {
            int gone[2];
            if (pipe(gone) != 0) _exit(98);
            // The pipe was made inside this child, so closing this end leaves it with no reader at
            // all. The dup2 below also replaces the capture pipe, which is why the checks look at
            // the signal and exit code but not at the output.
            close(gone[0]);
            dup2(gone[1], STDOUT_FILENO);  // writing here raises SIGPIPE
            c.end();
        });
        EXPECT_EQ(outcome.signal, 0);
        EXPECT_EQ(outcome.exitCode, c.exitCode);
    }
}

// The codes take in both ends of the 8-bit range. The output must be the mark alone: an ordinary
// end writes no report, whatever its code.
TEST(FailureReport, EndProgramReleasesTheTerminalAndExitsWithTheCode) {
    for (uint8_t code : {uint8_t{0}, uint8_t{7}, uint8_t{255}}) {
        ChildOutcome outcome = RunInChild([&] { EndProgram(code); });
        EXPECT_EQ(outcome.output, kReleaseMark);
        EXPECT_EQ(outcome.exitCode, code);
    }
}

class OperationErrors : public ScratchDirTest {};

// The number each failing operation reports, from the real host errors.
TEST_F(OperationErrors, FailingOperationsReportTheirDosNumber) {
    // The children share this directory with the test, so what one case does on disk is there for
    // the next. FILE.TXT has to stay five bytes long and EMPTY has to last until the final case.
    WriteHostFile("FILE.TXT", "12345");
    ASSERT_EQ(mkdir("DIR", 0777), 0);
    ASSERT_EQ(mkdir("DIR/INNER", 0777), 0);
    ASSERT_EQ(mkdir("EMPTY", 0777), 0);
    const Place at = MakePlace(0x0042, 0x0007);
    // The helper lambdas capture nothing, so they spell out the same place as `at`; the expected
    // report line below has 0042:0007 fixed in its text, and all three must agree.
    auto open = [](const char* name) {
        FileHandle file;
        BindFile(file, name);
        OpenExisting(file, 1, MakePlace(0x0042, 0x0007));
    };
    auto create = [](const char* name) {
        FileHandle file;
        BindFile(file, name);
        CreateEmpty(file, 1, MakePlace(0x0042, 0x0007));
    };
    struct Case {
        const char* what;
        std::function<void()> operation;
        int number;
    } cases[] = {
        {"open a missing file", [&] { open("NONE.TXT"); }, 2},
        {"open in a missing directory", [&] { open("NODIR\\FILE.TXT"); }, 3},
        {"open through a file", [&] { open("FILE.TXT\\X"); }, 3},
        {"open a directory", [&] { open("DIR"); }, 5},
        {"open a root", [&] { open("C:\\"); }, 5},
        {"open on another drive", [&] { open("A:\\FILE.TXT"); }, 15},
        {"create over a directory", [&] { create("dir"); }, 5},
        {"create in a missing directory", [&] { create("NODIR\\NEW"); }, 3},
        {"create with a wildcard", [&] { create("NEW*"); }, 3},
        {"read a short file",
         [&] {
             FileHandle file;
             BindFile(file, "FILE.TXT");
             // Records of 2 bytes: the 5-byte file holds two whole ones, so asking for three must
             // fail with 100 instead of returning a short count.
             OpenExisting(file, 2, at);
             char buffer[6];
             ReadBlock(file, buffer, 3, at);  // 6 bytes of 5
         },
         100},
        {"read a file open for writing",
         [&] {
             FileHandle file;
             BindFile(file, "OUT");
             CreateEmpty(file, 1, at);
             char buffer[1];
             ReadBlock(file, buffer, 1, at);
         },
         5},
        {"write a file open for reading",
         [&] {
             FileHandle file;
             BindFile(file, "FILE.TXT");
             OpenExisting(file, 1, at);
             WriteBlock(file, "x", 1, at);
         },
         5},
        {"write on a full disk",
         [&] {
             FileHandle file;
             // Drive C: is the host's root, so this names /dev/full, a device that opens normally
             // but fails each write with ENOSPC. That gives 101 without having to fill a real
             // disk.
             BindFile(file, "C:\\DEV\\FULL");
             CreateEmpty(file, 1, at);
             WriteBlock(file, "x", 1, at);
         },
         101},
        {"read a closed file",
         [&] {
             FileHandle file;
             // Binding only gives the handle a name. Without an open the read must stop with 103,
             // before any host error comes into play.
             BindFile(file, "FILE.TXT");
             char buffer[1];
             ReadBlock(file, buffer, 1, at);
         },
         103},
        {"too many open files",
         [&] {
             // dup returns the lowest free descriptor, and closing it frees that number again.
             // With 0 to 4 in use it is 5, and a limit of 5 permits only 0 to 4, so the next open
             // fails with EMFILE. The limit is set in the child and ends with it.
             int lowest = dup(0);  // the next descriptor an open would take
             close(lowest);
             struct rlimit limit = {static_cast<rlim_t>(lowest), static_cast<rlim_t>(lowest)};
             setrlimit(RLIMIT_NOFILE, &limit);
             open("FILE.TXT");
         },
         4},
        {"erase a missing file",
         [&] {
             FileHandle file;
             BindFile(file, "NONE.TXT");
             EraseFile(file, at);
         },
         2},
        {"erase a directory",
         [&] {
             FileHandle file;
             // Even an empty directory is refused, since erasing is for files. It must survive
             // here, because the last case goes into it.
             BindFile(file, "EMPTY");
             EraseFile(file, at);
         },
         5},
        {"rename a missing file",
         [&] {
             FileHandle file;
             BindFile(file, "NONE.TXT");
             RenameFile(file, Dos("OTHER"), at);
         },
         2},
        {"rename into a missing directory",
         [&] {
             FileHandle file;
             BindFile(file, "FILE.TXT");
             RenameFile(file, Dos("NODIR\\OTHER"), at);
         },
         3},
        {"change to a missing directory", [&] { ChangeDir(Dos("NODIR"), at); }, 3},
        {"change to a file", [&] { ChangeDir(Dos("FILE.TXT"), at); }, 3},
        {"change to another drive", [&] { ChangeDir(Dos("D:\\"), at); }, 15},
        {"make an existing directory", [&] { MakeDir(Dos("dir"), at); }, 5},
        {"make over a file", [&] { MakeDir(Dos("FILE.TXT"), at); }, 5},
        {"make two levels", [&] { MakeDir(Dos("NEW\\LEVEL"), at); }, 3},
        {"make the bare drive", [&] { MakeDir(Dos("C:"), at); }, 5},
        {"make on another drive", [&] { MakeDir(Dos("B:\\NEW"), at); }, 15},
        {"current directory deleted",
         [&] {
             // Linux lets a process remove the directory it stands in, after which its current
             // directory has no path, and 3 is expected. This removes EMPTY for good, so the case
             // belongs after the one that tries to erase it. Exit code 98 marks a failed setup and
             // matches no number in the table.
             if (chdir("EMPTY") != 0 || rmdir("../EMPTY") != 0) _exit(98);
             ShortString current;
             CurrentDir(current, at);
         },
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A failing operation does not return, so each one needs its own child. One that wrongly
        // succeeds lets the body return, and the child's exit code 0 then fails the check.
        ChildOutcome outcome = RunInChild(c.operation);
        EXPECT_EQ(outcome.exitCode, c.number);
        char report[64];
        snprintf(report, sizeof report, "Runtime error %03d at 0042:0007.\n", c.number);
        EXPECT_EQ(outcome.output, kReleaseMark + std::string(report));
    }
}

// The scratch directory is open to everyone, so the host would let anyone delete LOCKED.TXT and
// make it anew. The refusal must therefore come from the file's own mode, not from the
// directory's.
TEST_F(OperationErrors, PermissionsRefuseWithAccessDenied) {
    WriteHostFile("LOCKED.TXT", "old");
    ASSERT_EQ(chmod("LOCKED.TXT", 0444), 0);
    ASSERT_EQ(mkdir("SHUT", 0555), 0);
    const Place at = MakePlace(0x0042, 0x0001);
    struct Case {
        const char* what;
        std::function<void()> operation;
    } cases[] = {
        {"create over a read-only file",
         [&] {
             FileHandle file;
             BindFile(file, "locked.txt");
             CreateEmpty(file, 1, at);
         }},
        {"create in a read-only directory",
         [&] {
             FileHandle file;
             BindFile(file, "SHUT\\NEW");
             CreateEmpty(file, 1, at);
         }},
        {"make in a read-only directory", [&] { MakeDir(Dos("SHUT\\NEW"), at); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ChildOutcome outcome = RunInChild([&] {
            // Root passes permission checks, so the child gives up its rights before the
            // operation. If that fails it exits with 99, which cannot be mistaken for the expected
            // 5.
            BecomeUnprivileged();
            c.operation();
        });
        EXPECT_EQ(outcome.exitCode, 5);
    }
    // The refusal has to come before anything is cut or replaced, so the old content is still
    // whole.
    EXPECT_EQ(ReadHostFile("LOCKED.TXT"), "old");
}

}  // namespace

namespace {

// Every number the installer can report has its words: the numbers the
// host errors map to, and those the layers give of their own.
TEST(FailureWords, EveryReportableNumberSaysWhatItMeans) {
    std::vector<uint16_t> numbers = {
        kErrorFileNotFound,  kErrorPathNotFound,  kErrorTooManyOpenFiles, kErrorAccessDenied,
        kErrorInvalidDrive,  kErrorDataCrc,       kErrorReadPastEnd,      kErrorDiskWrite,
        kErrorNotSameDevice, kErrorNoMoreEntries, kErrorFileNotOpen};
    // The range covers Linux's errno values with room to spare. Numbers without a row of their own
    // map to access denied, and repeats in the list do no harm.
    for (int hostError = 1; hostError < 200; ++hostError) {
        numbers.push_back(DosErrorFor(hostError));
        numbers.push_back(DosPathErrorFor(hostError));
    }
    for (uint16_t number : numbers) {
        SCOPED_TRACE(number);
        const char* words = FailureWords(number, MakePlace(0x0003, 0x0008));
        ASSERT_NE(words, nullptr);
    }
    // A number without words gives null, not some general text, so a caller has to check before
    // printing.
    EXPECT_EQ(FailureWords(42, MakePlace(0x0001, 0x0001)), nullptr);
}

// The words depend on the place as well as the number: drive not ready speaks of --target at the
// console's start but of a device elsewhere. Only a fragment is matched, so the rest of a sentence
// may be reworded freely.
TEST(FailureWords, SayWhatToDo) {
    struct Case {
        uint16_t number;
        Place at;
        const char* says;
    } cases[] = {
        {kErrorDiskWrite, MakePlace(0x0003, 0x000A), "disk is full"},
        {kErrorDataCrc, MakePlace(0x0002, 0x000E), "download it again"},
        {kErrorAccessDenied, MakePlace(0x0003, 0x0008), "access was denied"},
        {kErrorFileNotFound, MakePlace(0x0001, 0x0001), "not found"},
        {kErrorPathNotFound, MakePlace(0x0003, 0x0003), "directory was not found"},
        {kErrorWriteProtected, MakePlace(0x0002, 0x0004), "write-protected"},
        // The console's start fails for want of a terminal, not of a disk.
        {kErrorDriveNotReady, kAtConsoleStart, "--target DIR"},
        {kErrorDriveNotReady, MakePlace(0x0003, 0x000A), "device is not ready"},
        {kErrorPathNotFound, kAtTargetDestination, "neither found nor made"},
        {kErrorAccessDenied, kAtTargetDestination, "neither found nor made"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        const char* words = FailureWords(c.number, c.at);
        // strstr must not be given null, so a case without words ends the test here.
        ASSERT_NE(words, nullptr);
        EXPECT_NE(strstr(words, c.says), nullptr) << words;
    }
}

}  // namespace
