// The package block's bytes, as the installer reads them and as qempack
// reads them back.
#include "tools/qempack/package_block.h"

#include <gtest/gtest.h>

#include "installer/size_format.h"
#include "tools/qempack/file_stamps.h"
#include "tools/qempack/packing_record.h"

namespace qempack {
namespace {

namespace pf = package_format;

// Reads four bytes with the lowest first, so EF BE AD DE gives 0xDEADBEEF. The top byte is made
// unsigned before its shift, since as an int a byte of 80h or more would be shifted into the sign
// bit. Nothing here checks the range, so a test settles the vector's size first.
uint32_t U32At(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint32_t>(b[at] | (b[at + 1] << 8) | (b[at + 2] << 16)) |
           (static_cast<uint32_t>(b[at + 3]) << 24);
}

// A directory without size or checksum and a file with both, so that a swapped row or CRC shows.
// The tests' offsets count on exactly two entries: each takes 89 bytes and a 4-byte CRC, which
// puts the end of the CRC table at 4138 + 2 * 93 = 4324.
PackageBlock TwoEntries() {
    PackageBlock block{};
    block.payloadOffset = 23232;
    block.target = pf::kTargetDos;
    block.storedReleaser = StoredReleaser("ACE");
    block.date = "28-02-98";
    block.time = "02:20";
    block.viewer = "\\QEM-INFO.EXE";
    block.screen.fill(0xB1);
    block.entries = {{"DOCS", 0, 0, pf::kKindDirectory, 0},
                     {"README.TX_", 0, 1234, pf::kKindFile, 0xDEADBEEF}};
    return block;
}

TEST(PackageBlock, LaysOutFieldsWhereTheInstallerReadsThem) {
    const std::vector<uint8_t> b = EncodeBlock(TwoEntries());
    // Header, two entries, two CRCs and the record list's end.
    ASSERT_EQ(b.size(), 4138u + 2 * 93 + 8);
    EXPECT_TRUE(std::equal(std::begin(pf::kMagic), std::end(pf::kMagic), b.begin()));
    EXPECT_EQ(U32At(b, 8), 23232u);
    EXPECT_EQ(b[12], 2);
    EXPECT_EQ(b[13], 0);
    EXPECT_EQ(b[14], pf::kTargetDos);
    // Ten codes, each raised by one, with code 1 behind the name.
    const std::vector<uint8_t> releaser(b.begin() + 15, b.begin() + 26);
    // The length byte counts the padding too, so it says 10 for the three letters of ACE, which
    // are stored as B, C and D.
    EXPECT_EQ(releaser, (std::vector<uint8_t>{10, 'A' + 1, 'C' + 1, 'E' + 1, 1, 1, 1, 1, 1, 1, 1}));
    // A text is a length byte in front of a field of fixed width, so the next field stays put
    // however short the text is: date at 26, time at 42, viewer at 58, and the 4000 bytes of the
    // screen from 138 to 4137.
    EXPECT_EQ(b[26], 8);
    EXPECT_EQ(std::string(b.begin() + 27, b.begin() + 35), "28-02-98");
    EXPECT_EQ(b[35], 0);  // zero padding inside the field
    EXPECT_EQ(b[42], 5);
    EXPECT_EQ(b[58], 13);
    EXPECT_EQ(b[138], 0xB1);
    EXPECT_EQ(b[4137], 0xB1);
    const size_t second = 4138 + 89;
    EXPECT_EQ(b[second], 10);
    EXPECT_EQ(std::string(b.begin() + second + 1, b.begin() + second + 11), "README.TX_");
    EXPECT_EQ(U32At(b, second + 84), 1234u);
    EXPECT_EQ(b[second + 88], pf::kKindFile);
    EXPECT_EQ(b[4138 + 88], pf::kKindDirectory);
    // The CRCs stand in a table of their own behind all entries, in entry order; the directory
    // keeps a zero there so that the file's CRC is still the second.
    EXPECT_EQ(U32At(b, 4138 + 2 * 89), 0u);
    EXPECT_EQ(U32At(b, 4138 + 2 * 89 + 4), 0xDEADBEEFu);
    EXPECT_EQ(U32At(b, 4138 + 2 * 93), 0u);
    EXPECT_EQ(U32At(b, 4138 + 2 * 93 + 4), 0u);
}

TEST(PackageBlock, KeepsRecordsItDoesNotKnowAndReadsTheFirstFormat) {
    PackageBlock block = TwoEntries();
    block.records.push_back({{'Z', 'Z', 'Z', '1'}, {1, 2, 3}});
    block.records.push_back({{'E', 'M', 'P', 'T'}, {}});
    const std::vector<uint8_t> bytes = EncodeBlock(block);
    // A record is an 8-byte head and its body without padding: 11 bytes for ZZZ1, 8 for the empty
    // EMPT, then 8 for the end of the list.
    ASSERT_EQ(bytes.size(), 4138u + 2 * 93 + 8 + 3 + 8 + 8);
    const DecodedBlock decoded = DecodeBlock(bytes.data(), bytes.size());
    ASSERT_TRUE(decoded.block) << decoded.problem;
    ASSERT_EQ(decoded.block->records.size(), 2u);
    ASSERT_NE(decoded.block->Record("ZZZ1"), nullptr);
    EXPECT_EQ(decoded.block->Record("ZZZ1")->body, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_TRUE(decoded.block->Record("EMPT")->body.empty());
    // A record that is absent gives null, one that is present but empty does not.
    EXPECT_EQ(decoded.block->Record("NONE"), nullptr);

    // A block of the first format ends with its CRC table, whatever follows.
    std::vector<uint8_t> first(bytes.begin(), bytes.begin() + 4138 + 2 * 93);
    // Only the format byte tells the decoder not to look for a record list behind the table, where
    // these bytes stop.
    first[pf::kFormatAt] = pf::kFormatTableOnly;
    const DecodedBlock old = DecodeBlock(first.data(), first.size());
    ASSERT_TRUE(old.block) << old.problem;
    EXPECT_TRUE(old.block->records.empty());
    EXPECT_EQ(old.block->entries[1].checksum, 0xDEADBEEFu);

    // A record list that runs past the bytes there, or never ends.
    std::vector<uint8_t> runaway = bytes;
    // The low byte of the first record's length, behind its four-letter tag: 3 becomes 255, while
    // only 19 bytes follow the head.
    runaway[4138 + 2 * 93 + 4] = 0xFF;
    EXPECT_EQ(DecodeBlock(runaway.data(), runaway.size()).problem,
              "the package block's record list is cut short or has no end");
    std::vector<uint8_t> unknown = bytes;
    unknown[pf::kFormatAt] = 9;
    EXPECT_EQ(DecodeBlock(unknown.data(), unknown.size()).problem,
              "the package block is of format 9, which this qempack does not know");
}

TEST(PackageBlock, ReadsBackWhatWasWritten) {
    const PackageBlock block = TwoEntries();
    const std::vector<uint8_t> bytes = EncodeBlock(block);
    const DecodedBlock decoded = DecodeBlock(bytes.data(), bytes.size());
    ASSERT_TRUE(decoded.block) << decoded.problem;
    EXPECT_EQ(decoded.block->payloadOffset, 23232);
    EXPECT_EQ(RestoredReleaser(decoded.block->storedReleaser), "ACE");
    EXPECT_EQ(decoded.block->viewer, block.viewer);
    EXPECT_EQ(decoded.block->screen, block.screen);
    ASSERT_EQ(decoded.block->entries.size(), 2u);
    EXPECT_EQ(decoded.block->entries[1].name, "README.TX_");
    EXPECT_EQ(decoded.block->entries[1].checksum, 0xDEADBEEFu);
}

// Numbers past the table's 32-bit fields go into a SIZE record, written
// once however often the block is encoded, and come back whole; a block
// whose numbers all fit has none. The packing record widens alike.
TEST(PackageBlock, KeepsSizesPast32BitsInARecordOfTheirOwn) {
    PackageBlock block = TwoEntries();
    block.target = pf::kTargetHost;
    EXPECT_EQ(block.Record(size_format::kTag), nullptr);
    const int64_t huge = (int64_t{5} << 30) + 3;
    block.entries.push_back({"AFTER", 1234, huge, pf::kKindFile, 1});
    block.entries.push_back({"LAST", 1234 + huge, 7, pf::kKindFile, 2});
    std::vector<uint8_t> bytes = EncodeBlock(block);
    const size_t at = pf::kHeaderBytes + 2 * pf::kEntryBytes;
    EXPECT_EQ(U32At(bytes, at + pf::kEntrySizeAt), size_format::kFieldFull);
    EXPECT_EQ(U32At(bytes, at + pf::kEntryBytes + pf::kEntryOffsetAt), size_format::kFieldFull);
    EXPECT_EQ(U32At(bytes, at + pf::kEntryBytes + pf::kEntrySizeAt), 7u);
    DecodedBlock decoded = DecodeBlock(bytes.data(), bytes.size());
    ASSERT_TRUE(decoded.block) << decoded.problem;
    EXPECT_EQ(decoded.block->entries[2].size, huge);
    EXPECT_EQ(decoded.block->entries[3].offset, 1234 + huge);
    ASSERT_NE(decoded.block->Record(size_format::kTag), nullptr);
    EXPECT_EQ(decoded.block->Record(size_format::kTag)->body.size(), size_format::BodyBytes(4));
    EXPECT_EQ(EncodeBlock(*decoded.block), bytes) << "one record, however often encoded";

    block.records.push_back(EncodePackingRecord({1, 3, (uint64_t{1} << 32) + 5, uint64_t(huge)}));
    EXPECT_EQ(block.records.back().body.size(), 18u);
    bytes = EncodeBlock(block);
    decoded = DecodeBlock(bytes.data(), bytes.size());
    ASSERT_TRUE(decoded.block) << decoded.problem;
    const DecodedPacking packing = DecodePackingRecord(*decoded.block);
    ASSERT_TRUE(packing.packing) << packing.problem;
    EXPECT_EQ(packing.packing->packedLength, (uint64_t{1} << 32) + 5);
    EXPECT_EQ(packing.packing->decodedLength, static_cast<uint64_t>(huge));
    // A payload that fits keeps the record's first form.
    EXPECT_EQ(EncodePackingRecord({1, 3, 10, 20}).body.size(), 10u);

    // A row that does not agree with its table field is the block's fault.
    bytes[at + pf::kEntrySizeAt] = 1;
    EXPECT_NE(DecodeBlock(bytes.data(), bytes.size()).problem.find("64-bit sizes"),
              std::string::npos);
}

TEST(PackageBlock, ReleaserCodesWrapAsTheInstallerRestoresThem) {
    // Code 255 is stored as 0 and restored to 255; a full ten characters
    // leave no padding.
    const auto stored = StoredReleaser(
        "\xFF"
        "123456789");
    // The literal is written in two pieces because a hex escape takes in every hex digit behind
    // it, so the digits would become part of the number.
    EXPECT_EQ(stored[0], 0);
    EXPECT_EQ(stored[9], '9' + 1);
    EXPECT_EQ(RestoredReleaser(stored),
              "\xFF"
              "123456789");
}

TEST(PackageBlock, RefusesDamagedBytes) {
    std::vector<uint8_t> bytes = EncodeBlock(TwoEntries());
    // One byte short of the CRC table's end. The header is whole, so the message can give the
    // number of entries; with 100 bytes, further down, it cannot.
    EXPECT_EQ(DecodeBlock(bytes.data(), 4138 + 2 * 93 - 1).problem,
              "the package block of 2 entries is cut short");
    EXPECT_EQ(DecodeBlock(bytes.data(), bytes.size() - 1).problem,
              "the package block's record list is cut short or has no end");
    EXPECT_EQ(DecodeBlock(bytes.data(), 100).problem, "the package block is cut short");
    std::vector<uint8_t> longName = bytes;
    // A name's field holds 79 characters, so a length of 80 is the first that cannot be true. The
    // message counts entries from 1.
    longName[4138 + 89] = 80;
    EXPECT_EQ(DecodeBlock(longName.data(), longName.size()).problem,
              "entry 2: its name is longer than its field");
    std::vector<uint8_t> longDate = bytes;
    // The date's field holds 15 characters between its length byte at 26 and the time at 42.
    longDate[26] = 16;
    EXPECT_EQ(DecodeBlock(longDate.data(), longDate.size()).problem,
              "a text of the package block is longer than its field");
    // Spoils the vector itself, so it has to come after the copies made from it.
    bytes[0] = 'X';
    EXPECT_EQ(DecodeBlock(bytes.data(), bytes.size()).problem, "no package block here");
}

// The record of modes and times: rows in the target's form that survive
// encoding and decoding as the tools read them back, and records that do
// not fit their block, which the installer passes over, named for check.
TEST(StampsRecord, RoundTripsInEachFormAndIsJudgedAgainstItsBlock) {
    PackageBlock dos = TwoEntries();
    StampRow readme;
    readme.executable = true;
    readme.dosTime = static_cast<uint16_t>(23 << 11 | 59 << 5 | 29);
    readme.dosDate = static_cast<uint16_t>(127 << 9 | 12 << 5 | 31);
    dos.records.push_back(StampsRecord(Target::kDos, {StampRow{}, readme}));
    // A form byte and 5 bytes a row.
    EXPECT_EQ(dos.records[0].body.size(), 1u + 2 * 5);
    const std::vector<uint8_t> dosBytes = EncodeBlock(dos);
    const DecodedStamps fromDos =
        DecodeStamps(*DecodeBlock(dosBytes.data(), dosBytes.size()).block);
    ASSERT_TRUE(fromDos.stamps) << fromDos.problem;
    EXPECT_TRUE(fromDos.stamps->rows[1].executable);
    EXPECT_EQ(TimeText(fromDos.stamps->form, fromDos.stamps->rows[1]), "2107-12-31 23:59:58");
    EXPECT_EQ(ModeText(fromDos.stamps->rows[1]), "rwxr-xr-x");

    PackageBlock host = TwoEntries();
    host.target = pf::kTargetHost;
    const StampRow early = RowOfSource(Target::kHost, 0100640, -1);
    host.records.push_back(StampsRecord(Target::kHost, {StampRow{}, early}));
    // A form byte and 10 bytes a row: the mode word, then the seconds.
    EXPECT_EQ(host.records[0].body.size(), 1u + 2 * 10);
    const DecodedStamps fromHost = DecodeStamps(host);
    ASSERT_TRUE(fromHost.stamps) << fromHost.problem;
    EXPECT_FALSE(fromHost.stamps->rows[0].kept);
    EXPECT_EQ(fromHost.stamps->rows[1].seconds, -1);
    EXPECT_FALSE(fromHost.stamps->rows[1].executable);
    EXPECT_EQ(ModeText(fromHost.stamps->rows[1]), "rw-r-----");
    EXPECT_EQ(ModeOctal(fromHost.stamps->rows[1]), "640");
    EXPECT_EQ(TimeText(fromHost.stamps->form, fromHost.stamps->rows[1]), "1969-12-31 23:59:59");
    // A host release built before modes were kept reads as it did.
    PackageBlock older = TwoEntries();
    older.target = pf::kTargetHost;
    older.records.push_back(StampsRecord(Target::kWindows, {StampRow{}, early}));
    const DecodedStamps fromOlder = DecodeStamps(older);
    ASSERT_TRUE(fromOlder.stamps) << fromOlder.problem;
    EXPECT_EQ(ModeText(fromOlder.stamps->rows[1]), "rw-r--r--");

    EXPECT_FALSE(DecodeStamps(TwoEntries()).stamps);
    EXPECT_EQ(DecodeStamps(TwoEntries()).problem, "");
    struct Case {
        const char* what;
        std::vector<uint8_t> body;
        std::string problem;
    } cases[] = {
        {"empty", {}, "its form (none) is unknown"},
        {"a row short", {2, 0, 0, 0, 0, 0}, "it holds 6 bytes, not the 11 of 2 entries"},
        {"a byte long", std::vector<uint8_t>(12, 0), "its form 0 is unknown"},
        {"the host's form", std::vector<uint8_t>(19, 0), "its form 0 is unknown"},
    };
    cases[2].body[0] = 2;
    cases[2].problem = "it holds 12 bytes, not the 11 of 2 entries";
    cases[3].body[0] = 1;
    cases[3].problem = "its times are in the form of another target (seconds)";
    for (const Case& c : cases) {
        PackageBlock block = TwoEntries();
        block.records.push_back(BlockRecord{{'M', 'O', 'D', 'E'}, c.body});
        const DecodedStamps decoded = DecodeStamps(block);
        EXPECT_FALSE(decoded.stamps) << c.what;
        EXPECT_EQ(decoded.problem, c.problem) << c.what;
    }
}

}  // namespace
}  // namespace qempack
