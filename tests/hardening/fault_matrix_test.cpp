// Every failure the installer knows, made to happen for real on this
// machine: a full disk, a write-protected one, a directory or a read-only
// file in the way, an archive copy that goes missing, a payload cut short,
// names that cannot be erased or renamed over. For each, the installer must
// end with the failure's number as its exit code and in its report, give
// the terminal back, and leave on disk exactly what was written up to the
// failure, no more and no less. Where a failure of the old design was
// mended, the run must succeed instead.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <regex>

#include "tests/hardening/release_kit.h"

namespace hardening {
namespace {

// One run: the release, its start directory and its destination.
struct World {
    Scratch scratch;
    Release release;
    fs::path start;
    fs::path dest;

    fs::path Archive() const { return start / "TEMPINST.QEM"; }
    const Entry& Named(const std::string& name) const {
        for (const Entry& e : release.entries) {
            if (e.name == name) return e;
        }
        throw std::runtime_error("no entry " + name);
    }
};

std::string WordForm(const std::string& content) {
    std::string words;
    for (char c : content) {
        words += c;
        words += '\0';
    }
    return words;
}

const std::vector<Entry> kTwoFiles = {{Entry::kFile, "FIRST.TXT", Pattern(3000, 1)},
                                      {Entry::kFile, "SECOND.DAT", Pattern(20000, 2)}};
const std::vector<Entry> kWithWordForm = {{Entry::kFile, "FIRST.TXT", Pattern(3000, 1)},
                                          {Entry::kWordForm, "NOTES.TX_", Pattern(10000, 3)}};
const std::vector<Entry> kBigSecond = {{Entry::kFile, "FIRST.TXT", Pattern(3000, 1)},
                                       {Entry::kFile, "BIG.DAT", Pattern(200000, 4)}};
const std::vector<Entry> kBigWordForm = {{Entry::kFile, "FIRST.TXT", Pattern(3000, 1)},
                                         {Entry::kWordForm, "NOTES.TX_", Pattern(100000, 5)}};
const std::vector<Entry> kWithDirectory = {{Entry::kFile, "FIRST.TXT", Pattern(3000, 1)},
                                           {Entry::kDirectory, "SUB", ""},
                                           {Entry::kFile, "INSIDE.TXT", Pattern(500, 6)}};
const std::vector<Entry> kBigInDirectory = {{Entry::kFile, "FIRST.TXT", Pattern(3000, 1)},
                                            {Entry::kDirectory, "SUB", ""},
                                            {Entry::kFile, "BIG.DAT", Pattern(200000, 4)}};
const std::vector<Entry> kDirectoryFirst = {{Entry::kDirectory, "SUB", ""},
                                            {Entry::kFile, "FIRST.TXT", Pattern(3000, 1)}};

// Text of words drawn from a few, which packs to a fraction of its size.
std::string Prose(size_t size, uint32_t seed) {
    static const char* const kWords[] = {"the ", "installer ", "copies ", "every ", "file ",
                                         "of ",  "release ",   "into ",   "its ",   "place\n"};
    std::string text;
    uint32_t state = seed * 2654435761u + 1;
    while (text.size() < size) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        text += kWords[state % 10];
    }
    return text.substr(0, size);
}

const std::vector<Entry> kPackable = {{Entry::kFile, "FIRST.TXT", Prose(30000, 1)},
                                      {Entry::kDirectory, "SUB", ""},
                                      {Entry::kFile, "INSIDE.TXT", Prose(50000, 2)}};

// The installer ends `length` bytes behind its payload offset.
void CutPayload(Release& release, size_t length) {
    fs::resize_file(release.installer, release.imageLength + length);
    release.payload.resize(length);
}

// Bytes appended behind the installer, as a careless download tool might.
void Append(Release& release, const std::string& bytes) {
    std::ofstream(release.installer, std::ios::binary | std::ios::app) << bytes;
    release.payload += bytes;
}

// Adds `delta` to one of the packing record's lengths (`field` 0 the packed
// length, 1 the decoded one) in the built installer.
void MisstatePacking(Release& release, int field, int32_t delta) {
    std::string bytes = ReadBytes(release.installer);
    const std::string header("PACK\x0a\0\0\0", 8);
    const size_t record = bytes.find(header);
    ASSERT_NE(record, std::string::npos);
    const size_t at = record + header.size() + 2 + 4 * static_cast<size_t>(field);
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value |= uint32_t{static_cast<uint8_t>(bytes[at + i])} << (8 * i);
    value += static_cast<uint32_t>(delta);
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
    WriteBytes(release.installer, bytes);
}

using Step = std::function<void(World&)>;
const Step kNothing = [](World&) {};

// How far a run is taken before it is left to end.
enum class Drive {
    kUnattended,  // it ends by itself before the editor
    kEscape,      // Esc at the destination editor
    kInstall,     // "DEST", Enter, a key at the release panel, a key at the end
};

struct Fault {
    const char* name;
    // What the line after the report must end with, naming what the
    // failing call was about; a function of the world for the paths that
    // lie outside the destination. Unset: not looked at.
    std::function<std::string(const World&)> named = {};
    std::vector<Entry> entries;
    int number;  // the failure's number, 0 for a run that must succeed
    Step before = kNothing;
    Drive drive = Drive::kInstall;
    Step meanwhile = kNothing;  // at the editor (Esc) or the release panel (install)
    bool unprivileged = false;
    bool secondUser = false;  // another user acts, through setpriv
    bool mounts = false;
    uint32_t imagePadding = 0;     // bytes of padding behind the program image
    int64_t cutAt = -1;            // the installer's length, from the payload offset
    std::string compression = {};  // how the release is packed ("": stored)
    bool copyStays = false;  // what is at the archive copy's name is not the installer's to erase
    std::function<void(const World&)> check = [](const World&) {};
};

void ExpectFile(const fs::path& path, const std::string& bytes) {
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(path))) << path;
    EXPECT_TRUE(ReadBytes(path) == bytes) << path << " differs";
}

// An archive copy that could not be erased after an install keeps its
// length, its room given back: every byte is the payload's or, where a
// hole was punched, zero.
void ExpectArchiveGivenBack(const World& w) {
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(w.Archive())));
    const std::string got = ReadBytes(w.Archive());
    ASSERT_EQ(got.size(), w.release.payload.size());
    size_t differing = 0;
    for (size_t i = 0; i < got.size(); ++i) {
        if (got[i] != w.release.payload[i] && got[i] != '\0') ++differing;
    }
    EXPECT_EQ(differing, 0u);
}

void ExpectAbsent(const fs::path& path) {
    EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << path << " exists";
}

void ExpectInstalled(const World& w) {
    EXPECT_EQ(TreeOf(w.dest), InstalledTree(w.release.entries));
    ExpectAbsent(w.Archive());
}

// A whole install, and the file that a link at one of its names led to as
// it was.
void ExpectInstalledElsewhereKept(const World& w) {
    ExpectInstalled(w);
    ExpectFile(w.scratch / "elsewhere.txt", "keep");
}

const Fault kFaults[] = {
    // ---- payload separation ----
    {.name = "AWriteProtectedStartDirectory",
     .entries = kTwoFiles,
     .number = 150,
     .before = [](World& w) { WriteProtect(w.start); },
     .drive = Drive::kUnattended,
     .mounts = true,
     .check = [](const World& w) { ExpectAbsent(w.Archive()); }},
    {.name = "AStartDirectoryTheUserMayNotWrite",
     .entries = kTwoFiles,
     .number = 5,
     .drive = Drive::kUnattended,
     .unprivileged = true,
     .check = [](const World& w) { ExpectAbsent(w.Archive()); }},
    {.name = "ADiskThatFillsWhileThePayloadIsSeparated",
     .entries = kBigSecond,
     .number = 101,
     .before = [](World& w) { MountSmallDisk(w.start, 64 * 1024); },
     .drive = Drive::kUnattended,
     .mounts = true,
     // Found before the copy is written, and the copy goes.
     .check = [](const World& w) { EXPECT_TRUE(fs::is_empty(w.start)); }},
    {.name = "AnExecutableCutInsideItsProgramImage",
     .entries = kTwoFiles,
     .number = 100,
     .drive = Drive::kUnattended,
     .imagePadding = 4096,
     .cutAt = -100,
     .check = [](const World& w) { ExpectAbsent(w.Archive()); }},
    // A damaged download is refused before anything is shown, and the copy
    // of its payload goes.
    {.name = "AnExecutableCutAtThePayloadOffsetIsRefused",
     .entries = kTwoFiles,
     .number = 23,
     .drive = Drive::kUnattended,
     .cutAt = 0,
     .check = [](const World& w) { EXPECT_TRUE(fs::is_empty(w.start)); }},
    {.name = "APayloadCutShortInsideAnEntryIsRefused",
     .entries = kTwoFiles,
     .number = 23,
     .drive = Drive::kUnattended,
     .cutAt = 3000 + 5000,
     .check = [](const World& w) { EXPECT_TRUE(fs::is_empty(w.start)); }},
    {.name = "AChangedPayloadByteIsRefused",
     .entries = kWithDirectory,
     .number = 23,
     .before = [](World& w) { FlipPayloadByte(w.release, 3000 + 123); },
     .drive = Drive::kUnattended,
     .check = [](const World& w) { EXPECT_TRUE(fs::is_empty(w.start)); }},
    // A packed payload is checked as it is decoded: a stream that is cut,
    // or damaged where the decoder notices or only the checksums do, is
    // refused the same way, and nothing is left of it.
    {.name = "AZstdPayloadInstallsWhole",
     .entries = kPackable,
     .number = 0,
     .compression = "zstd",
     .check = ExpectInstalled},
    {.name = "AZstdPayloadCutShortIsRefused",
     .entries = kPackable,
     .number = 23,
     .before = [](World& w) { CutPayload(w.release, w.release.payload.size() - 2); },
     .drive = Drive::kUnattended,
     .compression = "zstd",
     .check = [](const World& w) { EXPECT_TRUE(fs::is_empty(w.start)); }},
    {.name = "AZstdPayloadWithADamagedFrameHeaderIsRefused",
     .entries = kPackable,
     .number = 23,
     .before = [](World& w) { FlipPayloadByte(w.release, 0); },
     .drive = Drive::kUnattended,
     .compression = "zstd",
     .check = [](const World& w) { EXPECT_TRUE(fs::is_empty(w.start)); }},
    {.name = "AZstdPayloadWithAChangedByteIsRefused",
     .entries = kPackable,
     .number = 23,
     .before = [](World& w) { FlipPayloadByte(w.release, w.release.payload.size() / 2); },
     .drive = Drive::kUnattended,
     .compression = "zstd",
     .check = [](const World& w) { EXPECT_TRUE(fs::is_empty(w.start)); }},
    {.name = "BytesAppendedBehindAZstdPayloadAreCopiedAndInstallsWhole",
     .entries = kPackable,
     .number = 0,
     .before = [](World& w) { Append(w.release, "appended"); },
     .compression = "zstd",
     .check = ExpectInstalled},
    {.name = "AZstdStreamWithBytesLeftOverIsRefused",
     .entries = kPackable,
     .number = 23,
     .before =
         [](World& w) {
             Append(w.release, std::string(16, '\0'));
             MisstatePacking(w.release, 0, 16);
         },
     .drive = Drive::kUnattended,
     .compression = "zstd",
     .check = [](const World& w) { EXPECT_TRUE(fs::is_empty(w.start)); }},
    {.name = "AZstdStreamLongerThanItsRecordIsRefused",
     .entries = kPackable,
     .number = 23,
     .before = [](World& w) { MisstatePacking(w.release, 0, -8); },
     .drive = Drive::kUnattended,
     .compression = "zstd",
     .check = [](const World& w) { EXPECT_TRUE(fs::is_empty(w.start)); }},
    {.name = "AZstdStreamThatDecodesShortOfItsRecordIsRefused",
     .entries = kPackable,
     .number = 23,
     .before = [](World& w) { MisstatePacking(w.release, 1, 1); },
     .drive = Drive::kUnattended,
     .compression = "zstd",
     .check = [](const World& w) { EXPECT_TRUE(fs::is_empty(w.start)); }},
    {.name = "AnExecutableOnAReadOnlyMediumInstalls",
     .entries = kTwoFiles,
     .number = 0,
     .before = [](World& w) { WriteProtect(w.release.installer.parent_path()); },
     .mounts = true,
     .check = ExpectInstalled},
    // ---- the destination loop ----
    {.name = "EscAfterTheArchiveCopyWasRemoved",
     .entries = kTwoFiles,
     .number = 2,
     .drive = Drive::kEscape,
     .meanwhile = [](World& w) { fs::remove(w.Archive()); },
     .check = [](const World& w) { ExpectAbsent(w.dest); }},
    {.name = "ADestinationThatNamesAFile",
     .named =
         [](const World& w) {
             return " (while entering the destination " + w.dest.string() + ", which is a file)";
         },
     .entries = kTwoFiles,
     .number = 3,
     .before = [](World& w) { WriteBytes(w.dest, "a file"); },
     .check =
         [](const World& w) {
             ExpectFile(w.dest, "a file");
             ExpectAbsent(w.Archive());
         }},
    // ---- extraction ----
    {.name = "TheArchiveCopyRemovedWhileTheReleasePanelWaits",
     .named =
         [](const World& w) {
             return " (while opening " + w.Archive().string() + ", which is not there)";
         },
     .entries = kTwoFiles,
     .number = 2,
     .meanwhile = [](World& w) { fs::remove(w.Archive()); },
     .check = [](const World& w) { EXPECT_TRUE(fs::is_empty(w.dest)); }},
    {.name = "TheDestinationRemovedWhileTheReleasePanelWaits",
     .named =
         [](const World& w) {
             return " (while entering the destination " + w.dest.string() + ", which is not there)";
         },
     .entries = kTwoFiles,
     .number = 3,
     .meanwhile = [](World& w) { fs::remove(w.dest); },
     .check =
         [](const World& w) {
             ExpectAbsent(w.dest);
             ExpectAbsent(w.Archive());
         }},
    {.name = "ADirectoryAtAnEntrysName",
     .named =
         [](const World&) {
             return std::string(" (while making SECOND.DAT, which is a directory)");
         },
     .entries = kTwoFiles,
     .number = 5,
     .before = [](World& w) { fs::create_directories(w.dest / "SECOND.DAT"); },
     .check =
         [](const World& w) {
             ExpectFile(w.dest / "FIRST.TXT", w.Named("FIRST.TXT").content);
             EXPECT_TRUE(fs::is_directory(w.dest / "SECOND.DAT"));
             EXPECT_TRUE(fs::is_empty(w.dest / "SECOND.DAT"));
             ExpectAbsent(w.Archive());
         }},
    // Below the destination a path is named from it, as the user knows the
    // release's files; a destination reached through a link changes none.
    {.name = "ADirectoryAtANameInsideADirectoryEntry",
     .named =
         [](const World&) {
             return std::string(" (while making SUB/INSIDE.TXT, which is a directory)");
         },
     .entries = kWithDirectory,
     .number = 5,
     .before = [](World& w) { fs::create_directories(w.dest / "SUB" / "INSIDE.TXT"); },
     .check =
         [](const World& w) {
             ExpectFile(w.dest / "FIRST.TXT", w.Named("FIRST.TXT").content);
             EXPECT_TRUE(fs::is_empty(w.dest / "SUB" / "INSIDE.TXT"));
             ExpectAbsent(w.Archive());
         }},
    {.name = "ADirectoryAtAnEntrysNameInADestinationReachedByALink",
     .named =
         [](const World&) {
             return std::string(" (while making SECOND.DAT, which is a directory)");
         },
     .entries = kTwoFiles,
     .number = 5,
     .before =
         [](World& w) {
             fs::create_directories(w.start / "REAL" / "SECOND.DAT");
             fs::create_directory_symlink("REAL", w.dest);
         },
     .check =
         [](const World& w) {
             ExpectFile(w.start / "REAL" / "FIRST.TXT", w.Named("FIRST.TXT").content);
             EXPECT_TRUE(fs::is_empty(w.start / "REAL" / "SECOND.DAT"));
             ExpectAbsent(w.Archive());
         }},
    {.name = "ANamedPipeAtAnEntrysNameIsRefusedNotWaitedOn",
     .named =
         [](const World&) {
             return std::string(" (while making SECOND.DAT, which is a named pipe)");
         },
     .entries = kTwoFiles,
     .number = 5,
     .before =
         [](World& w) {
             fs::create_directories(w.dest);
             ASSERT_EQ(mkfifo((w.dest / "SECOND.DAT").c_str(), 0644), 0);
         },
     .check =
         [](const World& w) {
             ExpectFile(w.dest / "FIRST.TXT", w.Named("FIRST.TXT").content);
             EXPECT_TRUE(fs::is_fifo(w.dest / "SECOND.DAT"));
             ExpectAbsent(w.Archive());
         }},
    {.name = "AReadOnlyFileAtAnEntrysName",
     .entries = kTwoFiles,
     .number = 5,
     .before =
         [](World& w) {
             GiveToNobody(w.start);
             fs::create_directories(w.dest);
             GiveToNobody(w.dest);
             WriteBytes(w.dest / "SECOND.DAT", "old");  // the superuser's
         },
     .unprivileged = true,
     .check =
         [](const World& w) {
             ExpectFile(w.dest / "FIRST.TXT", w.Named("FIRST.TXT").content);
             ExpectFile(w.dest / "SECOND.DAT", "old");
             ExpectAbsent(w.Archive());
         }},
    // A disk without room for the release is found before a byte is
    // written there: the destination stays as it was.
    {.name = "ADestinationDiskTooSmallIsFoundBeforeAnythingIsWritten",
     .entries = kBigSecond,
     .number = 101,
     .before = [](World& w) { MountSmallDisk(w.dest, 64 * 1024); },
     .mounts = true,
     .check =
         [](const World& w) {
             EXPECT_TRUE(fs::is_empty(w.dest));
             ExpectAbsent(w.Archive());
         }},
    {.name = "ADestinationDiskTooSmallKeepsTheFileItWouldReplace",
     .entries = kBigSecond,
     .number = 101,
     .before =
         [](World& w) {
             MountSmallDisk(w.dest, 64 * 1024);
             WriteBytes(w.dest / "BIG.DAT", Pattern(40000, 9));
         },
     .mounts = true,
     .check =
         [](const World& w) {
             EXPECT_EQ(TreeOf(w.dest),
                       (std::map<std::string, std::string>{{"BIG.DAT", Pattern(40000, 9)}}));
             ExpectAbsent(w.Archive());
         }},
    {.name = "ADirectoryEntryOverAPlainFile",
     .named =
         [](const World&) {
             return std::string(" (while entering the directory SUB, which is a file)");
         },
     .entries = kWithDirectory,
     .number = 3,
     .before = [](World& w) { WriteBytes(w.dest / "SUB", "plain"); },
     .check =
         [](const World& w) {
             ExpectFile(w.dest / "FIRST.TXT", w.Named("FIRST.TXT").content);
             ExpectFile(w.dest / "SUB", "plain");
             ExpectAbsent(w.dest / "INSIDE.TXT");
             ExpectAbsent(w.Archive());
         }},
    {.name = "ADirectoryEntryThatCannotBeMade",
     .entries = kDirectoryFirst,
     .number = 5,
     .before =
         [](World& w) {
             GiveToNobody(w.start);
             fs::create_directories(w.dest);  // the superuser's
         },
     .unprivileged = true,
     .check =
         [](const World& w) {
             EXPECT_TRUE(fs::is_empty(w.dest));
             ExpectAbsent(w.Archive());
         }},
    {.name = "AnArchiveCopyThatCannotBeErasedAtTheEnd",
     .entries = kTwoFiles,
     .number = 5,
     .meanwhile = [](World& w) { PinInPlace(w.Archive()); },
     .mounts = true,
     .copyStays = true,
     .check =
         [](const World& w) {
             EXPECT_EQ(TreeOf(w.dest), InstalledTree(w.release.entries));
             ExpectArchiveGivenBack(w);
         }},
    // ---- word-form decoding ----
    {.name = "ATemporaryFileThatCannotBeCreated",
     .entries = kWithWordForm,
     .number = 5,
     .before = [](World& w) { fs::create_directories(w.dest / "TEMPUNP.TMP"); },
     .check =
         [](const World& w) {
             ExpectFile(w.dest / "NOTES.TX_", WordForm(w.Named("NOTES.TX_").content));
             ExpectAbsent(w.dest / "NOTES.TXC");
             EXPECT_TRUE(fs::is_empty(w.dest / "TEMPUNP.TMP"));
         }},
    // The decoded half of a file in word form needs room beside its stored
    // form: a disk with room for the stored form alone is found first.
    {.name = "ADiskWithoutRoomForAWordFormsDecodedHalfIsFoundFirst",
     .entries = kBigWordForm,
     .number = 101,
     .before = [](World& w) { MountSmallDisk(w.dest, 256 * 1024); },
     .mounts = true,
     .check =
         [](const World& w) {
             EXPECT_TRUE(fs::is_empty(w.dest));
             ExpectAbsent(w.Archive());
         }},
    {.name = "ARenameThatFails",
     .entries = kWithWordForm,
     .number = 5,
     .before = [](World& w) { fs::create_directories(w.dest / "NOTES.TXC"); },
     .check =
         [](const World& w) {
             const std::string& content = w.Named("NOTES.TX_").content;
             ExpectFile(w.dest / "NOTES.TX_", WordForm(content));
             ExpectFile(w.dest / "TEMPUNP.TMP", content);
             EXPECT_TRUE(fs::is_directory(w.dest / "NOTES.TXC"));
         }},
    // A name that cannot be replaced keeps its old file; the new one made
    // beside it goes.
    {.name = "AStoredFileThatCannotBeReplaced",
     .entries = kWithWordForm,
     .number = 5,
     .before =
         [](World& w) {
             WriteBytes(w.dest / "NOTES.TX_", "old");
             PinInPlace(w.dest / "NOTES.TX_");
         },
     .mounts = true,
     .check =
         [](const World& w) {
             EXPECT_EQ(TreeOf(w.dest),
                       (std::map<std::string, std::string>{
                           {"FIRST.TXT", w.Named("FIRST.TXT").content}, {"NOTES.TX_", "old"}}));
         }},
    {.name = "AFinalNameAlreadyThereIsReplaced",
     .entries = kWithWordForm,
     .number = 0,
     .before = [](World& w) { WriteBytes(w.dest / "NOTES.TXC", "from an earlier install"); },
     .check = ExpectInstalled},
    {.name = "ASymbolicLinkAtAnEntrysNameIsReplacedNotWrittenThrough",
     .entries = kTwoFiles,
     .number = 0,
     .before =
         [](World& w) {
             WriteBytes(w.scratch / "elsewhere.txt", "keep");
             fs::create_directories(w.dest);
             fs::create_symlink(w.scratch / "elsewhere.txt", w.dest / "FIRST.TXT");
         },
     .check = ExpectInstalledElsewhereKept},
    // ---- another user of the same machine ----
    // The start directory is one everybody may write to; the attacker swaps
    // a copy of their own in for the archive copy while the installer waits.
    {.name = "AnArchiveCopySwappedInByAnotherUserIsRefused",
     .entries = kTwoFiles,
     .number = 5,
     .before = [](World& w) { chmod(w.start.c_str(), 0777); },
     .meanwhile =
         [](World& w) {
             std::string evil = w.release.payload;
             evil.replace(0, 9, "#!/bin/sh");
             WriteBytes(w.start / "evil", evil);
             GiveToNobody(w.start / "evil");
             ASSERT_TRUE(AsNobody("mv -f '" + (w.start / "evil").string() + "' '" +
                                  w.Archive().string() + "'"));
         },
     .secondUser = true,
     .copyStays = true,
     .check =
         [](const World& w) {
             EXPECT_TRUE(fs::is_empty(w.dest)) << "nothing of it is installed";
             ExpectFile(w.Archive(), [&] {
                 std::string evil = w.release.payload;
                 return evil.replace(0, 9, "#!/bin/sh");
             }());
         }},
    {.name = "AnArchiveCopyChangedInPlaceIsRefused",
     .entries = kTwoFiles,
     .number = 5,
     .meanwhile =
         [](World& w) {
             std::fstream copy(w.Archive(), std::ios::in | std::ios::out | std::ios::binary);
             copy.put('#');
         },
     .check = [](const World& w) { EXPECT_TRUE(fs::is_empty(w.dest)); }},
    // In a sticky directory such as /tmp another user plants a file of their
    // own at the name first: it is neither reused nor written into.
    {.name = "AnArchiveCopyPlantedByAnotherUserIsRefusedUntouched",
     .entries = kTwoFiles,
     .number = 5,
     .before =
         [](World& w) {
             chmod(w.start.c_str(), 01777);
             ASSERT_TRUE(AsNobody("umask 0; : > '" + w.Archive().string() + "'"));
         },
     .drive = Drive::kUnattended,
     .secondUser = true,
     .copyStays = true,
     .check =
         [](const World& w) {
             ExpectFile(w.Archive(), "");
             struct stat status;
             ASSERT_EQ(lstat(w.Archive().c_str(), &status), 0);
             EXPECT_EQ(status.st_uid, 65534u);
             EXPECT_EQ(status.st_mode & 0777, 0666u);
         }},
    {.name = "ALinkAtTheArchiveCopysNameIsRefusedNotFollowed",
     .entries = kTwoFiles,
     .number = 5,
     .before =
         [](World& w) {
             WriteBytes(w.scratch / "elsewhere.txt", "keep");
             fs::create_symlink(w.scratch / "elsewhere.txt", w.Archive());
         },
     .drive = Drive::kUnattended,
     .copyStays = true,
     .check = [](const World& w) { ExpectFile(w.scratch / "elsewhere.txt", "keep"); }},
    {.name = "ANamedPipeAtTheArchiveCopysNameIsRefused",
     .entries = kTwoFiles,
     .number = 5,
     .before = [](World& w) { ASSERT_EQ(mkfifo(w.Archive().c_str(), 0666), 0); },
     .drive = Drive::kUnattended,
     .copyStays = true,
     .check = [](const World& w) { EXPECT_TRUE(fs::is_fifo(w.Archive())); }},
    // A copy an earlier run left is replaced, also when it is a second name of
    // another file, which keeps its content.
    {.name = "AnEarlierCopyThatIsAHardLinkIsReplacedNotWrittenThrough",
     .entries = kTwoFiles,
     .number = 0,
     .before =
         [](World& w) {
             WriteBytes(w.scratch / "elsewhere.txt", "keep");
             fs::create_hard_link(w.scratch / "elsewhere.txt", w.Archive());
         },
     .check = ExpectInstalledElsewhereKept},
    // Another user's link in a destination they may write to leads nowhere;
    // the installing user's own link is theirs to follow.
    {.name = "AnotherUsersLinkAtADirectoryEntryIsRefused",
     .entries = kWithDirectory,
     .number = 5,
     .before =
         [](World& w) {
             fs::create_directories(w.dest);
             chmod(w.dest.c_str(), 0777);
             fs::create_directories(w.scratch / "victim");
             ASSERT_TRUE(AsNobody("ln -s '" + (w.scratch / "victim").string() + "' '" +
                                  (w.dest / "SUB").string() + "'"));
         },
     .secondUser = true,
     .check =
         [](const World& w) {
             EXPECT_TRUE(fs::is_empty(w.scratch / "victim"));
             ExpectFile(w.dest / "FIRST.TXT", w.Named("FIRST.TXT").content);
             ExpectAbsent(w.Archive());
         }},
    {.name = "TheUsersOwnLinkAtADirectoryEntryIsFollowed",
     .entries = kWithDirectory,
     .number = 0,
     .before =
         [](World& w) {
             fs::create_directories(w.dest);
             fs::create_directories(w.scratch / "kept");
             fs::create_directory_symlink("../../kept", w.dest / "SUB");
         },
     .check =
         [](const World& w) {
             ExpectFile(w.scratch / "kept" / "INSIDE.TXT", w.Named("INSIDE.TXT").content);
             ExpectAbsent(w.Archive());
         }},
    {.name = "AFileEntryOverAHardLinkLeavesItsOtherNameAlone",
     .entries = kTwoFiles,
     .number = 0,
     .before =
         [](World& w) {
             WriteBytes(w.scratch / "elsewhere.txt", "keep");
             fs::create_directories(w.dest);
             fs::create_hard_link(w.scratch / "elsewhere.txt", w.dest / "SECOND.DAT");
         },
     .check = ExpectInstalledElsewhereKept},
};

void PrintTo(const Fault& fault, std::ostream* out) {
    *out << fault.name;
}

class FaultMatrix : public testing::TestWithParam<Fault> {};
// The rows a run from a pipe can take: an Esc needs the destination
// editor, which a run with --target never shows.
class FaultMatrixFromAPipe : public testing::TestWithParam<Fault> {};

std::vector<Fault> RowsWithoutTheEditor() {
    std::vector<Fault> rows;
    for (const Fault& fault : kFaults) {
        if (fault.drive != Drive::kEscape) rows.push_back(fault);
    }
    return rows;
}

bool DoneOrEnded(InstallerRun& run) {
    return run.program().WaitFor(
        [&run](const qemtest::Screen& s) {
            return s.Contains("done!  press any key to exit!") || !run.program().Running();
        },
        kStage);
}

// Builds the row's release and makes its conditions; false (with the
// reason) when the machine cannot give them.
bool Prepare(const Fault& fault, World& w, std::string* why) {
    if (fault.mounts && !PrivateMounts(why)) return false;
    if ((fault.unprivileged || fault.secondUser) && geteuid() != 0) {
        *why = "needs the superuser to drop to";
        return false;
    }
    ReleaseOptions options;
    options.compression = fault.compression;
    if (fault.imagePadding != 0) {
        const Release plain = BuildRelease(w.scratch / "plain", fault.entries);
        options.imageSize = static_cast<uint32_t>(plain.imageLength + fault.imagePadding);
    }
    w.release = BuildRelease(w.scratch / "build", fault.entries, options);
    if (fault.cutAt != -1) {
        const auto length =
            static_cast<uintmax_t>(static_cast<int64_t>(w.release.imageLength) + fault.cutAt);
        fs::resize_file(w.release.installer, length);
        w.release.payload =
            w.release.payload.substr(0, fault.cutAt > 0 ? static_cast<size_t>(fault.cutAt) : 0);
    }
    w.start = w.scratch / "start";
    w.dest = w.start / "DEST";
    fs::create_directories(w.start);
    fault.before(w);
    return true;
}

TEST_P(FaultMatrix, EndsWithItsNumberAndLeavesWhatWasWritten) {
    const Fault& fault = GetParam();
    World w;
    std::string why;
    if (!Prepare(fault, w, &why)) GTEST_SKIP() << why;

    InstallerRun run(w.release, {.startDir = w.start, .unprivileged = fault.unprivileged});
    switch (fault.drive) {
        case Drive::kUnattended:
            break;
        case Drive::kEscape:
            ASSERT_TRUE(run.AtEditor()) << run.Dump();
            fault.meanwhile(w);
            run.Key(qemtest::keys::kEsc);
            break;
        case Drive::kInstall:
            ASSERT_TRUE(run.Destination("DEST")) << run.Dump();
            fault.meanwhile(w);
            run.Key(" ");
            ASSERT_TRUE(DoneOrEnded(run)) << run.Dump();
            if (run.program().Running()) run.Key(" ");
            break;
    }
    const qemtest::ExitStatus status = run.End();
    EXPECT_TRUE(status.Exited(fault.number)) << status.Describe() << "\n" << run.Dump();
    if (fault.number != 0) {
        EXPECT_EQ(run.ReportedNumber(), fault.number) << run.Report();
    } else {
        EXPECT_EQ(run.Report(), "");
    }
    EXPECT_EQ(run.TerminalProblems(), "");
    fault.check(w);
    if (fault.number != 0 && !fault.copyStays) ExpectAbsent(w.Archive());
}

// The same rows run as a script runs them, from plain pipes with no
// terminal anywhere: --target must end with the same report and exit code
// and leave the same files. What a row does while the release panel waits
// happens while the run is held at its first line on standard error.
TEST_P(FaultMatrixFromAPipe, EndsTheSameFromAPipeWithTarget) {
    const Fault& fault = GetParam();
    World w;
    std::string why;
    if (!Prepare(fault, w, &why)) GTEST_SKIP() << why;

    const PipeOutcome run = RunFromPipe(w.release, {"--target", "DEST", "--verbose"},
                                        {.startDir = w.start, .unprivileged = fault.unprivileged},
                                        fault.drive == Drive::kInstall
                                            ? std::function<void()>([&] { fault.meanwhile(w); })
                                            : std::function<void()>());
    EXPECT_EQ(run.exitCode, fault.number) << run.out << run.err;
    if (fault.number != 0) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(
            run.out, match, std::regex("Runtime error ([0-9]{3}) at [0-9A-F]{4}:[0-9A-F]{4}\\.\n")))
            << run.out;
        EXPECT_EQ(std::stoi(match[1]), fault.number);
        // After the report, one line that says what it means.
        const size_t last = run.err.rfind("installer: ");
        ASSERT_NE(last, std::string::npos) << run.err;
        EXPECT_EQ(run.err.find('\n', last), run.err.size() - 1) << run.err;
        if (fault.named) {
            const std::string ending = fault.named(w) + "\n";
            EXPECT_TRUE(run.err.ends_with(ending)) << run.err << "should end with " << ending;
        }
    } else {
        EXPECT_EQ(run.out, "");
    }
    fault.check(w);
    if (fault.number != 0 && !fault.copyStays) ExpectAbsent(w.Archive());
}

INSTANTIATE_TEST_SUITE_P(Installer, FaultMatrix, testing::ValuesIn(kFaults),
                         [](const testing::TestParamInfo<Fault>& param) {
                             return std::string(param.param.name);
                         });
INSTANTIATE_TEST_SUITE_P(Installer, FaultMatrixFromAPipe, testing::ValuesIn(RowsWithoutTheEditor()),
                         [](const testing::TestParamInfo<Fault>& param) {
                             return std::string(param.param.name);
                         });

// The release panel's lines are still on the screen when the archive copy
// turns out to be missing, under the lamps of the run that could not start.
TEST(FaultScreens, AMissingArchiveCopyFailsUnderTheReleasePanel) {
    World w;
    w.release = BuildRelease(w.scratch / "build", kTwoFiles);
    w.start = w.scratch / "start";
    fs::create_directories(w.start);
    InstallerRun run(w.release, {.startDir = w.start});
    ASSERT_TRUE(run.Destination("DEST")) << run.Dump();
    fs::remove(w.start / "TEMPINST.QEM");
    run.Key(" ");
    ASSERT_TRUE(run.End().Exited(2)) << run.Dump();
    const std::unique_ptr<qemtest::Screen> last = run.LastDrawnScreen();
    EXPECT_NE(last->Row(14).find("releaser: TESTERS"), std::string::npos) << last->Dump();
    EXPECT_NE(last->Row(18).find("hit a key to start unpacking..."), std::string::npos);
    for (int column : {40, 60}) {
        const qemtest::Cell lamp = last->At(11, column);
        EXPECT_EQ(lamp.glyph, 254) << column;
        EXPECT_TRUE(lamp.blink) << column;
    }
    // The bar is drawn, empty.
    for (int column = 43; column <= 67; ++column) EXPECT_EQ(last->At(8, column).glyph, ' ');
    EXPECT_NE(last->Row(8).find("[...%]"), std::string::npos) << last->Dump();
}

}  // namespace
}  // namespace hardening
