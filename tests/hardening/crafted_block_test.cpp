// Package blocks made by hand, or damaged where no checksum covers them:
// the host installer refuses each with 23 before it writes a byte, its
// --check names what is wrong, and `qempack check` does not call it whole.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>

#include <cstring>
#include <fstream>
#include <functional>

#include "installer/package_format.h"
#include "installer/size_format.h"
#include "installer/stamp_format.h"
#include "tests/hardening/release_kit.h"

namespace hardening {
namespace {

namespace pf = package_format;

const std::vector<Entry> kEntries = {
    {Entry::kFile, "ESCAPE01.TXT", Pattern(100, 1)},
    {Entry::kFile, "ESCAPE02.TXT", Pattern(200, 2)},
    {Entry::kFile, "VIEW.SH", "#!/bin/sh\n"},
    {Entry::kDirectory, "DOCS", ""},
    // Text that packs, so that the packed release keeps its packing.
    {Entry::kFile, "README.TXT", std::string(3000, 'r')},
};

// The installer's bytes, with the place of its package block: the one
// whose payload offset is the image's length.
struct Crafted {
    std::string bytes;
    size_t block;

    void PutU32(size_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i) bytes[block + at + i] = static_cast<char>(value >> (8 * i));
    }
    uint32_t U32(size_t at) const {
        uint32_t value = 0;
        for (int i = 3; i >= 0; --i)
            value = value << 8 | static_cast<uint8_t>(bytes[block + at + i]);
        return value;
    }
    static size_t EntryAt(int entry) { return pf::kHeaderBytes + (entry - 1) * pf::kEntryBytes; }
    void Name(int entry, const std::string& name) {
        bytes[block + EntryAt(entry)] = static_cast<char>(name.size());
        bytes.replace(block + EntryAt(entry) + 1, name.size(), name);
    }
    uint16_t Count() const {
        return static_cast<uint16_t>(static_cast<uint8_t>(bytes[block + pf::kEntryCountAt]) |
                                     static_cast<uint8_t>(bytes[block + pf::kEntryCountAt + 1])
                                         << 8);
    }
    // Where the header of the record with `tag` starts ("\0\0\0\0": the end).
    size_t Record(const char* tag) const {
        size_t at = pf::RecordsAt(Count());
        while (bytes.compare(block + at, 4, tag, 4) != 0)
            at += pf::kRecordHeaderBytes + U32(at + 4);
        return at;
    }
};

Crafted Load(const Release& release) {
    Crafted crafted{ReadBytes(release.installer), 0};
    const std::string magic(reinterpret_cast<const char*>(pf::kMagic), sizeof pf::kMagic);
    for (size_t at = crafted.bytes.find(magic); at != std::string::npos;
         at = crafted.bytes.find(magic, at + 1)) {
        crafted.block = at;
        if (crafted.U32(pf::kPayloadOffsetAt) == release.imageLength) return crafted;
    }
    throw std::runtime_error("no package block in " + release.installer.string());
}

struct Case {
    const char* name;
    bool packed;
    // The damage; `drive` is a folder the scratch holds, in the form a
    // DOS name gives it ("C:\tmp\...").
    std::function<void(Crafted&, const std::string& drive)> craft;
    const char* reason;  // what --check says, after "damaged: "
};

const char* const kNotPlain = "holds a name that is not a plain name";
const char* const kSecondNames = "its record of second names (hard links) names no file";

const Case kCases[] = {
    {"AFileNameOfBackslashSteps", false,
     [](Crafted& c, const std::string&) { c.Name(1, "..\\..\\ESC1.TXT"); }, kNotPlain},
    {"AFileNameOfSlashSteps", false,
     [](Crafted& c, const std::string&) { c.Name(1, "../../ESC2.TXT"); }, kNotPlain},
    {"AFileNameWithADrive", false,
     [](Crafted& c, const std::string& drive) { c.Name(1, drive + "\\ESC3.TXT"); }, kNotPlain},
    {"AFileNameWithADirectoryPart", false,
     [](Crafted& c, const std::string&) { c.Name(2, "DOCS\\ESC4.TXT"); }, kNotPlain},
    {"ADirectoryThatClimbs", false,
     [](Crafted& c, const std::string&) { c.Name(4, "DOCS\\..\\..\\UP"); }, kNotPlain},
    {"ADirectoryFromTheRoot", false, [](Crafted& c, const std::string&) { c.Name(4, "\\DOCS"); },
     kNotPlain},
    {"AControlCodeInAName", false,
     [](Crafted& c, const std::string&) { c.Name(1, "A\x1b]2;X\x07.TXT"); }, kNotPlain},
    {"AWildcardInAName", false, [](Crafted& c, const std::string&) { c.Name(2, "*.TXT"); },
     kNotPlain},
    {"AnEmptyName", false, [](Crafted& c, const std::string&) { c.Name(2, ""); }, kNotPlain},
    {"ANameLongerThanItsField", false,
     [](Crafted& c, const std::string&) { c.bytes[c.block + Crafted::EntryAt(1)] = '\xC8'; },
     kNotPlain},
    {"AViewerOutsideTheDestination", false,
     [](Crafted& c, const std::string&) {
         c.bytes[c.block + pf::kViewerAt] = 11;
         c.bytes.replace(c.block + pf::kViewerAt + 1, 11, "\\..\\VIEW.SH");
     },
     "its viewer is not a path of plain names"},
    {"AnUnknownKind", false,
     [](Crafted& c, const std::string&) {
         c.bytes[c.block + Crafted::EntryAt(2) + pf::kEntryKindAt] = 7;
     },
     "neither file, directory nor link"},
    {"ANegativeSize", false,
     [](Crafted& c, const std::string&) {
         c.PutU32(Crafted::EntryAt(1) + pf::kEntrySizeAt, 0xFFFFFFFF);
     },
     "a size that no entry can have"},
    {"AnOffsetOutOfStep", false,
     [](Crafted& c, const std::string&) {
         c.PutU32(Crafted::EntryAt(2) + pf::kEntryOffsetAt, 101);
     },
     "offsets do not follow the sizes before them"},
    {"AnEntryCountBeyondTheBlock", false,
     [](Crafted& c, const std::string&) {
         c.bytes[c.block + pf::kEntryCountAt] = '\xFF';
         c.bytes[c.block + pf::kEntryCountAt + 1] = '\xFF';
     },
     "cut short inside its header or file table"},
    {"AModeRecordReachingFarBehindTheBlock", false,
     [](Crafted& c, const std::string&) {
         c.PutU32(c.Record(stamp_format::kTag) + pf::kRecordBodyLengthAt, 0x10000000);
     },
     "reaches behind the block"},
    {"ARecordListWhoseEndHasALength", false,
     [](Crafted& c, const std::string&) {
         c.PutU32(c.Record(pf::kEndTag) + pf::kRecordBodyLengthAt, 4);
     },
     "reaches behind the block"},
    {"ASecondNamesRecordOfAnUnknownForm", false,
     [](Crafted& c, const std::string&) {
         c.bytes.replace(c.block + c.Record(stamp_format::kTag), 4, "HARD");
     },
     kSecondNames},
    {"ASecondNameWithBytesOfItsOwn", false,
     [](Crafted& c, const std::string&) {
         const size_t at = c.block + c.Record(stamp_format::kTag);
         c.bytes.replace(at, 4, "HARD");
         // Two first names (entries 1 and 2), then entry 3, a file of 10
         // bytes, as a second name of the first.
         const char body[] = {1, 2, 0, 1, 0, 2, 0, 3, 0, 0, 0};
         c.bytes.replace(at + pf::kRecordHeaderBytes, sizeof body, body, sizeof body);
     },
     kSecondNames},
    {"APackRecordClaimingAGibibyteMore", true,
     [](Crafted& c, const std::string&) {
         const size_t at = c.Record("PACK") + pf::kRecordHeaderBytes + 6;
         c.PutU32(at, c.U32(at) + (1u << 30));
     },
     "another decoded length than the file table's entries add up to"},
    {"APackRecordClaimingAByteLess", true,
     [](Crafted& c, const std::string&) {
         const size_t at = c.Record("PACK") + pf::kRecordHeaderBytes + 6;
         c.PutU32(at, c.U32(at) - 1);
     },
     "another decoded length than the file table's entries add up to"},
};

class CraftedBlock : public ::testing::TestWithParam<Case> {
  protected:
    static void SetUpTestSuite() {
        builds_ = new Scratch();
        stored_ = new Release(BuildRelease(*builds_ / "stored", kEntries));
        packed_ = new Release(BuildRelease(*builds_ / "packed", kEntries, {.compression = "zstd"}));
    }
    static void TearDownTestSuite() {
        delete stored_;
        delete packed_;
        delete builds_;
    }
    static Scratch* builds_;
    static Release* stored_;
    static Release* packed_;
};

Scratch* CraftedBlock::builds_ = nullptr;
Release* CraftedBlock::stored_ = nullptr;
Release* CraftedBlock::packed_ = nullptr;

std::string DriveForm(const fs::path& path) {
    std::string text = "C:" + path.string();
    for (char& c : text) {
        if (c == '/') c = '\\';
    }
    return text;
}

// `qempack check` of the file: its exit code and what it printed.
std::pair<int, std::string> QempackCheck(const fs::path& installer) {
    const std::string command =
        std::string(QEMPACK_EXE) + " check -q '" + installer.string() + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    std::string out;
    char chunk[4096];
    for (size_t n; (n = fread(chunk, 1, sizeof chunk, pipe)) > 0;) out.append(chunk, n);
    const int status = pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), out};
}

// Writes the crafted installer, `length` bytes long (the rest behind its
// bytes left a hole), and runs it every way.
void ExpectRefusedBeforeAByteIsWritten(const Case& c, const Crafted& crafted, uint64_t length) {
    Scratch scratch;
    // The destination lies two folders down, so that two steps up still
    // land inside the scratch folder, where the test sees them.
    const fs::path start = scratch / "start";
    const fs::path dest = scratch / "a" / "b" / "dest";
    const fs::path elsewhere = scratch / "x";
    fs::create_directories(start);
    fs::create_directories(dest.parent_path());
    fs::create_directories(elsewhere);

    Crafted made = crafted;
    c.craft(made, DriveForm(elsewhere));
    Release release;
    release.installer = scratch / "install.run";
    WriteBytes(release.installer, made.bytes);
    if (length > made.bytes.size()) fs::resize_file(release.installer, length);
    fs::permissions(release.installer, fs::perms::owner_all);

    const PipeOutcome check = RunFromPipe(release, {"--check"}, {.startDir = start});
    EXPECT_EQ(check.exitCode, 1) << check.out << check.err;
    EXPECT_EQ(check.out.rfind("damaged: ", 0), 0u) << check.out;
    EXPECT_NE(check.out.find(c.reason), std::string::npos) << check.out;
    for (char ch : check.out) {
        EXPECT_TRUE(ch == '\n' || static_cast<uint8_t>(ch) >= 0x20) << "no control code shown";
    }

    const PipeOutcome install =
        RunFromPipe(release, {"--target", dest.string()}, {.startDir = start});
    EXPECT_EQ(install.exitCode, 23) << install.out << install.err;
    EXPECT_EQ(install.out, "Runtime error 023 at 0002:0012.\n");
    EXPECT_FALSE(fs::exists(start / "TEMPINST.QEM")) << "no archive copy is made";
    EXPECT_FALSE(fs::exists(dest)) << "the destination is not even made";
    size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(scratch.path())) {
        if (!entry.is_directory()) ++files;
    }
    EXPECT_EQ(files, 1u) << "nothing but the installer itself";

    const auto [code, said] = QempackCheck(release.installer);
    EXPECT_NE(code, 0) << said;
    EXPECT_EQ(said.find("payload whole and unchanged"), std::string::npos) << said;
}

TEST_P(CraftedBlock, IsRefusedBeforeAByteIsWritten) {
    const Case& c = GetParam();
    const Release& release = c.packed ? *packed_ : *stored_;
    const Crafted crafted = Load(release);
    ExpectRefusedBeforeAByteIsWritten(c, crafted, crafted.bytes.size());
}

INSTANTIATE_TEST_SUITE_P(Installer, CraftedBlock, ::testing::ValuesIn(kCases),
                         [](const auto& param) { return std::string(param.param.name); });

// The releases the cases start from install whole: what is refused is the
// crafting, nothing of the release.
TEST_F(CraftedBlock, TheUncraftedReleasesInstallWhole) {
    for (const Release* release : {stored_, packed_}) {
        Scratch scratch;
        const fs::path dest = scratch / "dest";
        const PipeOutcome check = RunFromPipe(*release, {"--check"}, {.startDir = scratch.path()});
        EXPECT_EQ(check.exitCode, 0) << check.out;
        const PipeOutcome install =
            RunFromPipe(*release, {"--target", dest.string()}, {.startDir = scratch.path()});
        EXPECT_EQ(install.exitCode, 0) << install.out << install.err;
        EXPECT_EQ(TreeOf(dest), InstalledTree(kEntries));
        EXPECT_EQ(QempackCheck(release->installer).first, 0);
    }
}

// A release past the table's 32-bit fields: a small file, a sparse one of
// 2 GiB and more, and a small one behind it, whose offset and size the
// SIZE record holds. Its crafted installers keep only the image's bytes;
// the payload behind is a hole, which nothing reads before the block
// check.
const uint64_t kHugeBytes = (uint64_t{1} << 31) + 10;

struct Sized {
    Crafted crafted;
    uint64_t length;
};

Sized* gSized = nullptr;

const Sized& SizedRelease() {
    if (gSized != nullptr) return *gSized;
    static Scratch folder;
    WriteBytes(folder / "blank.bin", std::string(4000, '\0'));
    WriteBytes(folder / "small.txt", Pattern(100, 4));
    WriteBytes(folder / "after.txt", Pattern(50, 5));
    WriteBytes(folder / "huge.bin", "");
    fs::resize_file(folder / "huge.bin", kHugeBytes);
    std::string manifest =
        "target = \"host\"\nreleaser = \"TESTERS\"\ndate = \"28-02-98\"\ntime = \"02:20\"\n"
        "splash = \"blank.bin\"\n";
    for (const char* name : {"small.txt", "huge.bin", "after.txt"}) {
        manifest += std::string("[[entry]]\nkind = \"file\"\nname = \"") + name + "\"\nsource = '" +
                    (folder / name).string() + "'\n";
    }
    WriteBytes(folder / "release.toml", manifest);
    const fs::path installer = folder / "install.run";
    const std::string command = std::string(QEMPACK_EXE) + " build -q '" +
                                (folder / "release.toml").string() + "' -o '" + installer.string() +
                                "'";
    if (system(command.c_str()) != 0) throw std::runtime_error("cannot build " + command);
    // The image, with the block in it, lies in the first MiBs.
    std::ifstream in(installer, std::ios::binary);
    std::string head(4 << 20, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<size_t>(in.gcount()));
    Crafted crafted{head, 0};
    const std::string magic(reinterpret_cast<const char*>(pf::kMagic), sizeof pf::kMagic);
    for (size_t at = head.find(magic); at != std::string::npos; at = head.find(magic, at + 1)) {
        crafted.block = at;
        const uint32_t image = crafted.U32(pf::kPayloadOffsetAt);
        if (image > at && image <= head.size()) {
            crafted.bytes.resize(image);
            gSized = new Sized{crafted, fs::file_size(installer)};
            return *gSized;
        }
    }
    throw std::runtime_error("no package block in " + installer.string());
}

// A number of the SIZE record's row for `entry`: its offset or its size.
size_t SizeRow(const Crafted& c, int entry, bool size) {
    return c.Record(size_format::kTag) + pf::kRecordHeaderBytes + size_format::kRowsAt +
           static_cast<size_t>(entry - 1) * size_format::kRowBytes +
           (size ? size_format::kRowSizeAt : size_format::kRowOffsetAt);
}

void Put64(Crafted& c, size_t at, uint64_t value) {
    c.PutU32(at, static_cast<uint32_t>(value));
    c.PutU32(at + 4, static_cast<uint32_t>(value >> 32));
}

const char* const kSizes = "its record of 64-bit sizes does not agree with its file table";

const Case kSizeCases[] = {
    {"ATableFieldTheRecordDoesNotHold", false,
     [](Crafted& c, const std::string&) { c.PutU32(Crafted::EntryAt(1) + pf::kEntrySizeAt, 99); },
     kSizes},
    {"AFullFieldOfANumberThatFits", false,
     [](Crafted& c, const std::string&) {
         c.PutU32(Crafted::EntryAt(1) + pf::kEntrySizeAt, size_format::kFieldFull);
     },
     kSizes},
    {"ASizeRecordOfAnUnknownForm", false,
     [](Crafted& c, const std::string&) {
         c.bytes[c.block + c.Record(size_format::kTag) + pf::kRecordHeaderBytes] = 2;
     },
     kSizes},
    {"ASizeRecordARowShort", false,
     [](Crafted& c, const std::string&) {
         const size_t at = c.Record(size_format::kTag) + pf::kRecordBodyLengthAt;
         c.PutU32(at, c.U32(at) - size_format::kRowBytes);
     },
     kSizes},
    {"ASizePastWhatAFileHolds", false,
     [](Crafted& c, const std::string&) { Put64(c, SizeRow(c, 2, true), uint64_t{1} << 63); },
     kSizes},
    {"SizesAddingUpPastTheLongestFile", false,
     [](Crafted& c, const std::string&) {
         Put64(c, SizeRow(c, 2, true), uint64_t{INT64_MAX} - 20);
     },
     "reach beyond the longest file this installer makes"},
    {"ARecordOffsetOutOfStep", false,
     [](Crafted& c, const std::string&) { Put64(c, SizeRow(c, 3, false), 100 + kHugeBytes + 1); },
     "offsets do not follow the sizes before them"},
};

class CraftedSizes : public ::testing::TestWithParam<Case> {};

TEST_P(CraftedSizes, IsRefusedBeforeAByteIsWritten) {
    const Sized& sized = SizedRelease();
    ExpectRefusedBeforeAByteIsWritten(GetParam(), sized.crafted, sized.length);
}

INSTANTIATE_TEST_SUITE_P(Installer, CraftedSizes, ::testing::ValuesIn(kSizeCases),
                         [](const auto& param) { return std::string(param.param.name); });

// The release they start from checks whole, its table fields full where
// their numbers do not fit.
TEST(CraftedSizesRelease, ChecksWholeWithItsFullFields) {
    const Sized& sized = SizedRelease();
    Crafted c = sized.crafted;
    EXPECT_EQ(c.U32(Crafted::EntryAt(2) + pf::kEntrySizeAt), size_format::kFieldFull);
    EXPECT_EQ(c.U32(Crafted::EntryAt(3) + pf::kEntryOffsetAt), size_format::kFieldFull);
    EXPECT_EQ(c.U32(Crafted::EntryAt(3) + pf::kEntrySizeAt), 50u);
    Scratch scratch;
    Release release;
    release.installer = scratch / "install.run";
    WriteBytes(release.installer, c.bytes);
    fs::resize_file(release.installer, sized.length);
    fs::permissions(release.installer, fs::perms::owner_all);
    // The block holds together; only the payload, a hole here, does not.
    const PipeOutcome check = RunFromPipe(release, {"--check"}, {.startDir = scratch.path()});
    EXPECT_NE(check.out.find("the checksum does not match in the file \"small.txt\""),
              std::string::npos)
        << check.out;
}

}  // namespace
}  // namespace hardening
