// Which single names each target can create.
#include "tools/qempack/entry_names.h"

#include <gtest/gtest.h>

namespace qempack {
namespace {

// Pins down what NameProblem answers for a single name and target: an empty text if the target can
// create the name, otherwise the reason it cannot. Rows of name, target and exact answer go
// through one parameterized test, fed by a general table and one for Windows. Separate tests cover
// FoldedName, which brings names differing only in case to one form, and DecodedName, which
// replaces a trailing '_'. Names are code page 437 bytes, not UTF-8, so \x82 is é.
struct NameCase {
    std::string name;
    Target target;
    std::string problem;  // empty: accepted
};

// Without this, GoogleTest would show a failing row's parameter as raw bytes.
void PrintTo(const NameCase& c, std::ostream* out) {
    *out << c.name;
}

// The same name can fare differently by target, which is why each row carries one: a<b passes for
// host and fails for Windows, and COM\xFD, ending in code page 437's superscript 2, is COM2 to
// Windows and an ordinary name to host.
class EntryName : public testing::TestWithParam<NameCase> {};

TEST_P(EntryName, IsJudged) {
    // The wording must match exactly because it completes a message such as: entry name "con.txt"
    // is the DOS device name CON. One reason comes back even if several rules are broken, so the
    // order of the checks counts too: ".." is no 8.3 name either, yet for DOS it is reported as
    // "is . or .., not a name".
    EXPECT_EQ(NameProblem(GetParam().name, GetParam().target), GetParam().problem)
        << GetParam().name << " for " << TargetName(GetParam().target);
}

constexpr Target kHost = Target::kHost;
constexpr Target kDos = Target::kDos;
constexpr Target kWindows = Target::kWindows;
// Answers for several shapes: a base of nine characters, an extension of four, a second dot,
// nothing before the dot and nothing after it.
const std::string kNotEightDotThree =
    "is not a DOS 8.3 name (up to 8 characters, then '.' and up to 3)";

INSTANTIATE_TEST_SUITE_P(
    Table, EntryName,
    testing::Values(
        NameCase{"QEM-XM01.XM", kDos, ""}, NameCase{"readme.txt", kDos, ""},
        NameCase{"A Long Name.text", kHost, ""}, NameCase{"\xA0\xE5.TXT", kDos, ""},
        NameCase{"\x80\xE1.TXT", kDos,
                 "has '\u00c7' (80h), which DOSBox cannot make on a drive it mounts from a folder "
                 "(the install would stop there with Runtime error 003): rename it"},
        NameCase{"", kHost, "is empty"},
        NameCase{std::string(80, 'A'), kHost, "is longer than 79 characters"},
        NameCase{std::string(79, 'A'), kHost, ""}, NameCase{"C:EVIL.EXE", kHost, "has a drive"},
        NameCase{"DIR\\FILE", kHost, "has a directory part"},
        NameCase{"DIR/FILE", kDos, "has a directory part"},
        NameCase{"\\FILE", kHost, "has a path separator"},
        NameCase{"FILE/", kHost, "has a path separator"},
        NameCase{".", kHost, "is . or .., not a name"},
        NameCase{"..", kDos, "is . or .., not a name"}, NameCase{"A:B", kHost, "has a drive"},
        NameCase{"AB:C", kHost, "has ':', which marks a drive"},
        NameCase{"CON", kHost, "is the DOS device name CON"},
        NameCase{"con.txt", kDos, "is the DOS device name CON"},
        NameCase{"Nul", kHost, "is the DOS device name NUL"},
        NameCase{"PRN.X", kHost, "is the DOS device name PRN"},
        NameCase{"AUX", kDos, "is the DOS device name AUX"},
        NameCase{"COM1", kHost, "is the DOS device name COM1"},
        NameCase{"lpt9.doc", kHost, "is the DOS device name LPT9"}, NameCase{"COM0", kHost, ""},
        NameCase{"CONSOLE", kHost, ""},
        NameCase{"TEMPINST.QEM", kHost, "is the installer's archive copy (TEMPINST.QEM)"},
        NameCase{"tempunp.tmp", kDos, "is the word-form decoder's temporary file (TEMPUNP.TMP)"},
        NameCase{"BELL\x07", kHost, "has the control character 07h"},
        NameCase{"DEL\x7F", kHost, "has the control character 7Fh"},
        NameCase{std::string("NUL\0X", 5), kHost, "has the control character 00h"},
        NameCase{"A*B", kDos, "has '*', a wildcard, which the installer cannot create"},
        NameCase{"A?B", kHost, "has '?', a wildcard, which the installer cannot create"},
        NameCase{"TWO WORD", kDos, "has a space, which DOS names cannot hold"},
        NameCase{"A+B.TXT", kDos, "has '+', which DOS names cannot hold"},
        NameCase{"NINECHARS.TXT", kDos, kNotEightDotThree},
        NameCase{"FILE.TEXT", kDos, kNotEightDotThree}, NameCase{"A.B.C", kDos, kNotEightDotThree},
        NameCase{".PROFILE", kDos, kNotEightDotThree}, NameCase{"FILE.", kDos, kNotEightDotThree},
        NameCase{"EIGHTCHR.EXT", kDos, ""}, NameCase{"NINECHARS.TXT", kHost, ""}));

// Windows takes long names with spaces and several dots, and refuses what
// it would read as syntax, change on the way, or take for a device.
INSTANTIATE_TEST_SUITE_P(
    Windows, EntryName,
    testing::Values(
        NameCase{"A Long Name.tar.gz", kWindows, ""}, NameCase{".profile", kWindows, ""},
        NameCase{"Caf\x82 +;=[],.txt", kWindows, ""}, NameCase{std::string(79, 'w'), kWindows, ""},
        NameCase{std::string(80, 'w'), kWindows, "is longer than 79 characters"},
        NameCase{"a<b", kWindows, "has '<', which Windows names cannot hold"},
        NameCase{"a>b", kWindows, "has '>', which Windows names cannot hold"},
        NameCase{"say \"hi\"", kWindows, "has '\"', which Windows names cannot hold"},
        NameCase{"a|b", kWindows, "has '|', which Windows names cannot hold"},
        NameCase{"a<b", kHost, ""}, NameCase{"ab:c", kWindows, "has ':', which marks a drive"},
        NameCase{"a\\b", kWindows, "has a directory part"},
        NameCase{"a*", kWindows, "has '*', a wildcard, which the installer cannot create"},
        NameCase{"tab\t", kWindows, "has the control character 09h"},
        NameCase{"trailing ", kWindows, "ends in a space, which Windows drops from a name"},
        NameCase{"trailing.", kWindows, "ends in '.', which Windows drops from a name"},
        NameCase{"...", kWindows, "ends in '.', which Windows drops from a name"},
        NameCase{" leading", kWindows, ""},
        NameCase{"con", kWindows, "is the Windows device name CON"},
        NameCase{"Aux.tar.gz", kWindows, "is the Windows device name AUX"},
        NameCase{"NUL .txt", kWindows, "is the Windows device name NUL"},
        NameCase{"com9", kWindows, "is the Windows device name COM9"},
        NameCase{"LPT1.log", kWindows, "is the Windows device name LPT1"},
        NameCase{"COM\xFD", kWindows, "is the Windows device name COM2 (with a superscript 2)"},
        NameCase{"COM\xFD", kHost, ""}, NameCase{"COM10", kWindows, ""},
        NameCase{"CONIN", kWindows, ""},
        NameCase{"tempinst.qem", kWindows, "is the installer's archive copy (TEMPINST.QEM)"}));

TEST(EntryName, WindowsFoldsTheLettersOfCp437ThatHaveTwoCases) {
    // 82h is é and 90h is É, so these two names would clash in one Windows folder.
    EXPECT_EQ(FoldedName("caf\x82", Target::kWindows), FoldedName("CAF\x90", Target::kWindows));
    // Nine small letters, each answered by its capital at the same position: 87h ç gives 80h Ç,
    // 81h ü gives 9Ah Ü, and so on to EDh φ and E8h Φ. The distances differ from pair to pair, so
    // no fixed offset can replace the mapping.
    EXPECT_EQ(FoldedName("\x87\x81\x84\x86\x91\x94\xA4\xE5\xED", Target::kWindows),
              "\x80\x9A\x8E\x8F\x92\x99\xA5\xE4\xE8");
    // Letters whose other case CP437 lacks, and every other target, stay.
    EXPECT_EQ(FoldedName("\xE1\x85", Target::kWindows), "\xE1\x85");
    // The same input as above gives another result for DOS: c, a and f are raised and é stays 82h.
    EXPECT_EQ(FoldedName("caf\x82", Target::kDos), "CAF\x82");
}

TEST(EntryName, DecodedNameEndsInC) {
    // Only the last character changes, so the length stays the same, and the rule holds with or
    // without an extension.
    EXPECT_EQ(DecodedName("README.TX_"), "README.TXC");
    EXPECT_EQ(DecodedName("ABC_"), "ABCC");
}

}  // namespace
}  // namespace qempack
