// Building real installers with the host target folder, through the library
// and through the qempack program as a user runs it.
#include "tools/qempack/build.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <tuple>

#include "tests/qempack/release_fixture.h"
#include "tools/qempack/check.h"
#include "tools/qempack/failure.h"
#include "tools/qempack/installer_file.h"
#include "tools/splash/splash.h"

namespace qempack {
namespace {

namespace fs = std::filesystem;
using qempack_test::DirectoryEntry;
using qempack_test::FileEntry;
using qempack_test::HostSettings;
using qempack_test::Outcome;
using qempack_test::ReadFile;
using qempack_test::RunProgram;
using qempack_test::ScratchFolder;
using qempack_test::TreeOf;
using qempack_test::WordFormEntry;
using qempack_test::WriteFile;
using qempack_test::WriteManifest;

// Path of the program under test, which the build system passes in.
const std::string kQempack = QEMPACK_EXE;
// The program finds its target folders beside itself; the library, running
// in this test, is told where they are.
const fs::path kLibDir = QEMPACK_LIB_DIR;

// A release with a file at the top, a directory holding a word-form file,
// an empty file and a binary one.
fs::path WriteRelease(const ScratchFolder& folder, const std::string& extraSettings = "") {
    // The payload comes to 70028 bytes: 6 for a.txt, 22 for readme.txt, whose 11 bytes double in
    // word form, none for the empty file and 70000 for b.bin. With the directory there are 5
    // entries. Many expectations below rest on these numbers and on this order.
    WriteFile(folder / "src/a.txt", "alpha\n");
    WriteFile(folder / "src/readme.txt", "read me\r\n\x01\xFF");
    WriteFile(folder / "src/empty", "");
    std::string binary;
    // The bytes repeat after 2048, since 2048 * 7919 / 8 is a multiple of 256, which is why the
    // packed builds come out far smaller. The largest product, 69999 * 7919, still fits an int.
    for (int i = 0; i < 70000; ++i) binary += static_cast<char>((i * 7919) >> 3);
    WriteFile(folder / "src/b.bin", binary);
    // `extraSettings` follows the six lines of HostSettings, so its first line is the manifest's
    // seventh.
    return WriteManifest(
        folder, HostSettings() + extraSettings + FileEntry("A.TXT", "src/a.txt") +
                    DirectoryEntry("DOCS") + WordFormEntry("README.TX_", "src/readme.txt") +
                    FileEntry("EMPTY", "src/empty") + FileEntry("B.BIN", "src/b.bin"));
}

// Gives the message of a refused build, or "(built)" when nothing was thrown, so that one
// comparison covers both. An exception of another type passes through and fails the test.
std::string FailureOf(const BuildOptions& options) {
    try {
        Build(options);
    } catch (const Failure& e) {
        return e.what();
    }
    return "(built)";
}

// `check` finds the release's installer whole, and `extract` gives back
// its sources.
void ExpectCheckedAndExtractedAsTheSources(const ScratchFolder& folder, const fs::path& out) {
    // Leaves the extracted tree in folder / "x", which PackedBuild uses again for comparison. An
    // ASSERT here returns from this helper, not from the test that called it.
    const Outcome checked = RunProgram({kQempack, "check", out.string()});
    EXPECT_EQ(checked.exitCode, 0) << checked.out;
    EXPECT_EQ(checked.out,
              out.string() + ": payload whole and unchanged (5 entries, 70028 bytes)\n");
    const Outcome extracted =
        RunProgram({kQempack, "extract", out.string(), (folder / "x").string()});
    ASSERT_EQ(extracted.exitCode, 0) << extracted.err;
    // README.TX_ comes out as README.TXC with the bytes of its source, so extract has undone the
    // word form. EMPTY must exist although no payload belongs to it, and DOCS shows only through
    // the paths below it.
    EXPECT_EQ(TreeOf(folder / "x"), (std::vector<std::pair<std::string, std::string>>{
                                        {"A.TXT", ReadFile(folder / "src/a.txt")},
                                        {"DOCS/B.BIN", ReadFile(folder / "src/b.bin")},
                                        {"DOCS/EMPTY", ""},
                                        {"DOCS/README.TXC", ReadFile(folder / "src/readme.txt")}}));
}

// Takes one release through the program's commands, then opens the same file through the library
// to compare lengths.
TEST(Build, ListCheckAndExtractAgreeWithTheSources) {
    ScratchFolder folder;
    const fs::path manifest = WriteRelease(folder);
    const fs::path out = folder / "install.run";
    Outcome built = RunProgram({kQempack, "build", manifest.string(), "-o", out.string()});
    ASSERT_EQ(built.exitCode, 0) << built.err;
    EXPECT_EQ(built.out, "");
    EXPECT_EQ(built.err, "");  // quiet when standard error is no terminal
    // Adding the execute bit changes nothing only if it is already set.
    EXPECT_TRUE(fs::status(out).permissions() ==
                (fs::status(out).permissions() | fs::perms::owner_exec));

    const Outcome listed = RunProgram({kQempack, "list", "--json", out.string()});
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    // Each offset is the sum of the sizes before it: 0, then 6, then 6 + 22 = 28. EMPTY adds
    // nothing, so B.BIN starts at 28 as well and ends at 28 + 70000 = 70028.
    for (const char* piece :
         {"\"releaser\": \"TESTERS\"", "\"viewer\": \"\\\\VIEW.EXE\"",
          "\"path\": \"A.TXT\", \"offset\": 0, \"size\": 6,",
          "\"kind\": \"word-form\", \"name\": \"README.TX_\", \"path\": \"DOCS/README.TXC\", "
          "\"offset\": 6, \"size\": 22,",
          "\"path\": \"DOCS/EMPTY\", \"offset\": 28, \"size\": 0,",
          "\"path\": \"DOCS/B.BIN\", \"offset\": 28, \"size\": 70000,",
          "\"payload_length\": 70028,"}) {
        EXPECT_NE(listed.out.find(piece), std::string::npos) << piece << "\n" << listed.out;
    }
    ExpectCheckedAndExtractedAsTheSources(folder, out);

    // The installer's length is the image plus the payload, nothing more.
    const FileSource source(out);
    const Installer installer = OpenInstaller(source, out.string());
    // Anything written behind the payload, or a gap between it and the image, would break this
    // sum.
    EXPECT_EQ(fs::file_size(out), installer.payloadOffset + 70028);
}

// The outputs have different names and are built one after the other, so a name or a time that
// found its way into the file would make them differ.
TEST(Build, SameInputsGiveTheSameBytes) {
    ScratchFolder folder;
    const fs::path manifest = WriteRelease(folder);
    Build(BuildOptions{manifest, folder / "one.run", kLibDir, false, {}});
    Build(BuildOptions{manifest, folder / "two.run", kLibDir, false, {}});
    EXPECT_EQ(ReadFile(folder / "one.run"), ReadFile(folder / "two.run"));
}

// zstd on many cores cuts the payload into jobs whatever their number, so
// that a release builds to the same bytes on any machine. The payload
// spans several jobs.
TEST(Build, APackedInstallerIsTheSameWhateverTheThreads) {
    ScratchFolder folder;
    std::string prose;
    // The product wraps at 32 bits, which is defined for unsigned numbers. It gives scattered line
    // numbers that are the same on each run, up to at least 40 MiB of text.
    for (uint32_t i = 0; prose.size() < (40u << 20); ++i) {
        prose += "line " + std::to_string((i * 2654435761u) % 99991) + " of the release\n";
    }
    WriteFile(folder / "src/prose.txt", prose);
    const fs::path manifest =
        WriteManifest(folder, HostSettings() + "compression = \"zstd\"\nlevel = 3\n" +
                                  FileEntry("PROSE.TXT", "src/prose.txt"));
    std::string first;
    // The output path is the same in each turn, so the number of threads is the one thing that
    // varies.
    for (unsigned threads : {1u, 4u, 0u}) {
        BuildOptions options{manifest, folder / "i.run", kLibDir, false, {}};
        options.threads = threads;
        Build(options);
        const std::string built = ReadFile(folder / "i.run");
        // Less than a quarter of the text shows that the payload was packed; stored payloads would
        // be equal too and prove nothing.
        EXPECT_LT(built.size(), prose.size() / 4) << "packed";
        // The first turn sets the reference and compares it with itself; the later ones are the
        // test.
        if (first.empty()) first = built;
        // A plain truth check keeps gtest from printing megabytes of both files when they differ.
        EXPECT_TRUE(built == first) << threads << " threads";
    }
}

// One target together with one packing method. The manifest names the method but no level, so
// `level` is what the build must choose by itself.
struct Packed {
    const char* target;
    const char* method;
    int level;  // the method's standard one
};

void PrintTo(const Packed& packed, std::ostream* out) {
    *out << packed.target << " " << packed.method;
}

class PackedBuild : public testing::TestWithParam<Packed> {};

// A packed installer lists, checks and extracts as the stored one does,
// with its packing shown; a cut or damaged stream is told and extracts
// nothing it cannot vouch for.
TEST_P(PackedBuild, ListCheckAndExtractDecodeThePayload) {
    const Packed& packed = GetParam();
    ScratchFolder folder;
    fs::path manifest =
        WriteRelease(folder, std::string("compression = \"") + packed.method + "\"\n");
    // WriteRelease writes the host target; the six characters of "host" with its quotes are
    // exchanged for the target of the case. The line count stays as it was.
    std::string text = ReadFile(manifest);
    WriteFile(manifest,
              text.replace(text.find("\"host\""), 6, std::string("\"") + packed.target + "\""));
    const fs::path out = folder / "install.run";
    const Outcome built = RunProgram({kQempack, "build", manifest.string(), "-o", out.string()});
    ASSERT_EQ(built.exitCode, 0) << built.err;
    const FileSource source(out);
    const Installer installer = OpenInstaller(source, out.string());
    ASSERT_TRUE(installer.packing.has_value());
    const uint64_t packedLength = installer.packing->packedLength;
    // For a packed installer the payload's length is that of the stream in the file; the 70028
    // bytes of the entries appear as the unpacked length.
    EXPECT_EQ(installer.payloadLength, packedLength);
    EXPECT_LT(packedLength, 70028u / 2);

    const Outcome listed = RunProgram({kQempack, "list", "--json", out.string()});
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    // Doubled braces stand for single ones in a fmt pattern.
    EXPECT_NE(listed.out.find(fmt::format("\"compression\": {{\"method\": \"{}\", \"level\": {}, "
                                          "\"packed_length\": {}, \"unpacked_length\": 70028,",
                                          packed.method, packed.level, packedLength)),
              std::string::npos)
        << listed.out;
    const Outcome shown = RunProgram({kQempack, "list", out.string()});
    EXPECT_NE(shown.out.find(fmt::format("payload   {} bytes, packed with {} (level {}) from 70028",
                                         packedLength, packed.method, packed.level)),
              std::string::npos)
        << shown.out;
    ExpectCheckedAndExtractedAsTheSources(folder, out);

    // From here copies of the good installer are damaged in different ways. The stream is the last
    // thing in the file, so dropping the final byte cuts the stream and not the image.
    const std::string whole = ReadFile(out);
    const size_t streamAt = installer.payloadOffset;
    std::string changed = whole;
    // Flips one bit in the middle of the stream.
    changed[streamAt + packedLength / 2] ^= 0x10;
    const std::string cut = whole.substr(0, whole.size() - 1);
    std::string unknown = whole;
    // The length 8 has to be given, because the literal holds zero bytes and a string made without
    // it would stop at the first. The byte behind these eight is the method's number.
    unknown[unknown.find(std::string("PACK\x0a\0\0\0", 8)) + 8] = 7;  // no method of ours
    const std::string over = whole + "?";  // behind the stream: copied, never read
    // `fine` says whether check and extract should succeed. Just the copy with a byte added behind
    // the stream should, and it must then give the same tree as the untouched installer.
    for (const auto& [what, bytes, fine] :
         {std::tuple{"changed", changed, false}, std::tuple{"cut", cut, false},
          std::tuple{"unknown", unknown, false}, std::tuple{"over", over, true}}) {
        SCOPED_TRACE(what);
        const fs::path damaged = folder / (std::string(what) + ".run");
        WriteFile(damaged, bytes);
        const Outcome check = RunProgram({kQempack, "check", damaged.string()});
        EXPECT_EQ(check.exitCode, fine ? 0 : 1) << check.out;
        const fs::path into = folder / (std::string(what) + "-x");
        const Outcome extract = RunProgram({kQempack, "extract", damaged.string(), into.string()});
        EXPECT_EQ(extract.exitCode, fine ? 0 : 1) << extract.err;
        if (fine) {
            // Compares with the tree that ExpectCheckedAndExtractedAsTheSources extracted earlier
            // in this test.
            EXPECT_EQ(TreeOf(into), TreeOf(folder / "x"));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Methods, PackedBuild,
                         testing::Values(Packed{"host", "zstd", 19}, Packed{"dos", "deflate", 9},
                                         Packed{"windows", "zstd", 19}),
                         [](const testing::TestParamInfo<Packed>& p) {
                             // The underscore gives names that gtest accepts, such as host_zstd.
                             return std::string(p.param.target) + "_" + p.param.method;
                         });

// Asks first for an image larger than the program needs, which is padded, and then for one too
// small to hold it, which is refused.
TEST(Build, PadsTheImageToTheAskedSize) {
    ScratchFolder folder;
    const fs::path manifest = WriteRelease(folder, "image_size = 3000000\n");
    Build(BuildOptions{manifest, folder / "i.run", kLibDir, false, {}});
    EXPECT_EQ(fs::file_size(folder / "i.run"), 3000000u + 70028);
    const FileSource source(folder / "i.run");
    const Installer installer = OpenInstaller(source, "i.run");
    // The payload starts exactly where the padded image ends, and the check that follows shows
    // that its entries are still found there.
    EXPECT_EQ(installer.payloadOffset, 3000000u);
    EXPECT_TRUE(CheckInstaller(source, installer).Whole());

    // Writes the manifest again in the same place. image_size is on its seventh line, which the
    // message has to name.
    const fs::path small = WriteRelease(folder, "image_size = 1000\n");
    const std::string message =
        FailureOf(BuildOptions{small, folder / "small.run", kLibDir, false, {}});
    EXPECT_TRUE(message.starts_with(small.string() + ":7: the program image is ")) << message;
    EXPECT_TRUE(message.ends_with(" bytes, more than the 1000 of image_size")) << message;
    EXPECT_FALSE(fs::exists(folder / "small.run"));
}

// Whether the whole installer fits the 32-bit file length is known once the
// image is linked, and still before any payload is copied.
TEST(Build, RefusesADosInstallerOf2GiBOrMore) {
    ScratchFolder folder;
    WriteFile(folder / "src/a.txt", "a");
    const fs::path huge = folder / "src/huge";
    WriteFile(huge, "");
    fs::resize_file(huge, (uint64_t{1} << 31) - 1 - 1000);
    std::string settings = HostSettings();
    settings.replace(settings.find("\"host\""), 6, "\"dos\"");
    const fs::path manifest = WriteManifest(folder, settings + FileEntry("HUGE", "src/huge"));
    const std::string message =
        FailureOf(BuildOptions{manifest, folder / "i.run", kLibDir, false, {}});
    EXPECT_TRUE(message.starts_with(manifest.string() + ": the installer would be ")) << message;
    EXPECT_TRUE(
        message.ends_with(" of payload), more than the 2147483647 a dos installer can be (DOS "
                          "keeps files below 2 GiB): leave files out, or build it for host or "
                          "windows"))
        << message;
    EXPECT_FALSE(fs::exists(folder / "i.run"));
}

TEST(Build, NoticesASourceThatChangesWhileItIsPacked) {
    ScratchFolder folder;
    const fs::path manifest = WriteRelease(folder);
    const fs::path out = folder / "install.run";
    // An earlier output has to outlive each failed build, so the new one may take its place only
    // once it is complete.
    WriteFile(out, "an earlier installer");
    // One change for each way a source can differ: longer by 5 bytes, the same length with another
    // time, and cut to 10 bytes.
    const std::vector<std::function<void()>> changes = {
        [&] { WriteFile(folder / "src/b.bin", "grown" + ReadFile(folder / "src/b.bin")); },
        [&] {
            // Same length, other bytes, a later time.
            std::string bytes = ReadFile(folder / "src/b.bin");
            // Flips a single bit, so the length cannot give the change away.
            bytes[0] ^= 1;
            WriteFile(folder / "src/b.bin", bytes);
            // The time is moved on explicitly, since a rewrite within the clock's resolution could
            // leave it as it was.
            fs::last_write_time(folder / "src/b.bin", fs::last_write_time(folder / "src/b.bin") +
                                                          std::chrono::seconds(5));
        },
        [&] { fs::resize_file(folder / "src/b.bin", 10); },
    };
    for (size_t i = 0; i < changes.size(); ++i) {
        // Puts the sources back, because the previous turn left b.bin altered.
        WriteRelease(folder);
        // The callback gets the entry's index, counted from 0: A.TXT, DOCS, README.TX_, EMPTY,
        // then B.BIN as 4. The source is therefore changed in the middle of the build, after it
        // has been planned.
        BuildOptions options{manifest, out, kLibDir, false, [&](size_t entry) {
                                 if (entry == 4) changes[i]();
                             }};
        const std::string message = FailureOf(options);
        // The line is that of B.BIN in the manifest, so a line added to WriteRelease or to the
        // fixture's settings moves it.
        EXPECT_EQ(message, manifest.string() + ":27: source " + (folder / "src/b.bin").string() +
                               " changed while it was being packed; nothing was built")
            << i;
        EXPECT_EQ(ReadFile(out), "an earlier installer");
        // The output's name with a dot before it marks a temporary file beside the output; none
        // may remain.
        for (const auto& entry : fs::directory_iterator(folder.path())) {
            EXPECT_FALSE(entry.path().filename().string().starts_with(".install.run")) << i;
        }
    }
}

// A target folder of the test's own, whose "link" copies the block's object
// file: enough to see how qempack drives a target through its target.txt.
fs::path WriteFakeTarget(const ScratchFolder& folder, const std::string& lines) {
    // Each call overwrites the same target.txt and gives back the same folder, so a build has to
    // run before the next description is written. Three lines come before `lines`, which therefore
    // starts on the fourth.
    const fs::path dir = folder / "lib" / "host";
    WriteFile(dir / "target.txt",
              "objformat elf64-x86-64\nobjarch i386:x86-64\n# a comment\n" + lines);
    return folder / "lib";
}

// Runs a series of builds, each with a new description: two links that shape the image, then links
// that lose the block or fail, tables over the limit, and a setting that does not exist.
TEST(Build, DrivesATargetThroughItsDescription) {
    ScratchFolder folder;
    // The link leaves exactly @IMAGE_MIN@ bytes, as a dos link pads its image.
    const fs::path lib =
        WriteFakeTarget(folder,
                        "pad link\nlink cp @BLOB@ @WORK@/copy.o\nlink cp copy.o @OUT@\n"
                        "link truncate -s @IMAGE_MIN@ @OUT@\n");
    // image_size is what @IMAGE_MIN@ stands for in the last link line, so truncate leaves 8192
    // bytes. The second cp names copy.o without a folder, which works because the links run in the
    // @WORK@ folder.
    const fs::path manifest = WriteRelease(folder, "image_size = 8192\n");
    Build(BuildOptions{manifest, folder / "i.run", lib, false, {}});
    EXPECT_EQ(fs::file_size(folder / "i.run"), 8192u + 70028);
    const FileSource source(folder / "i.run");
    EXPECT_TRUE(CheckInstaller(source, OpenInstaller(source, "i.run")).Whole());

    // An image of another length than asked is refused.
    const fs::path wrong = WriteFakeTarget(folder, "pad link\nlink cp @BLOB@ @OUT@\n");
    // "pad link" leaves the padding to the target's own commands. Here they merely copy the block,
    // so the image keeps the block's length instead of 8192.
    EXPECT_TRUE(FailureOf(BuildOptions{manifest, folder / "w.run", wrong, false, {}})
                    .ends_with(" of image_size"));
    // A link that loses the block.
    const fs::path lost = WriteFakeTarget(folder, "link truncate -s 100 @OUT@\n");
    // WriteRelease runs before the build and writes the manifest anew without image_size. Its path
    // is the same, so the cases after this one, which use `manifest`, have no image_size either.
    // The image is 100 zero bytes and cannot hold the block.
    EXPECT_EQ(FailureOf(BuildOptions{WriteRelease(folder), folder / "l.run", lost, false, {}}),
              "the linked image does not hold the package block as it was given");
    // A link that fails says so in one line, with the first thing it said,
    // however much it wrote.
    const fs::path failing = WriteFakeTarget(folder, "link ls /nonexistent-qempack\n");
    const std::string message =
        FailureOf(BuildOptions{manifest, folder / "f.run", failing, false, {}});
    EXPECT_TRUE(message.starts_with((failing / "host").string() +
                                    ": linking the installer failed: ls ended with exit code 2: "
                                    "ls: "))
        << message;
    // The message has to stay on one line, whatever line ends the command wrote.
    EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    std::string dump = "#!/bin/sh\n";
    // Writes 400 lines in pairs. The first of a pair merely says where the trouble is, and the
    // expected message passes over it to quote the second, which holds the error.
    for (int i = 0; i < 200; ++i) {
        dump += "echo \"ld: lib.a(f.o): in function f:\"\necho \"ld: f.o: relocation truncated\"\n";
    }
    WriteFile(folder / "dump.sh", dump + "exit 1\n");
    // The link line names the script directly, so it needs the right to be executed.
    fs::permissions(folder / "dump.sh", fs::perms::owner_all);
    const fs::path dumping =
        WriteFakeTarget(folder, "link " + (folder / "dump.sh").string() + "\n");
    EXPECT_EQ(FailureOf(BuildOptions{manifest, folder / "f.run", dumping, false, {}}),
              (dumping / "host").string() +
                  ": linking the installer failed: dump.sh ended with exit code 1: ld: f.o: "
                  "relocation truncated");
    // A table too big for the target: 4600 bytes hold the header, the
    // record of modes and times with the list's end (8 + 1 + 8), and four
    // entries of 93 bytes and a 9-byte row each.
    const fs::path tight = WriteFakeTarget(folder, "block_limit 4600\nlink cp @BLOB@ @OUT@\n");
    // An entry costs 93 + 9 = 102 bytes. Four of them with the header and the 17 bytes of the
    // record fit into 4600, but a fifth does not. The message gives the count that fits, so a
    // change in the size of the header or of an entry may alter it.
    EXPECT_EQ(FailureOf(BuildOptions{manifest, folder / "t.run", tight, false, {}}),
              manifest.string() + ": the release has 5 entries; the host target takes at most 4");
    // A decoder that takes memory of its own leaves the table that much
    // less: the packed block's 4683 bytes fit 4800, but not 4800 - 300.
    std::string packedText = ReadFile(manifest);
    // The setting goes in before the first [[entry]], since in TOML a key written after that
    // header would belong to the entry.
    packedText.insert(packedText.find("[[entry]]"), "compression = \"zstd\"\n");
    const fs::path packed = folder / "packed.toml";
    WriteFile(packed, packedText);
    const fs::path decoding = WriteFakeTarget(
        folder, "block_limit 4800\ndecoder_memory zstd 300\nlink cp @BLOB@ @OUT@\n");
    // Five entries of 102 bytes leave 4683 - 510 = 4173 for the rest of the block. Of the 4500
    // bytes available 327 remain, enough for three entries (306) and not for four (408).
    EXPECT_EQ(FailureOf(BuildOptions{packed, folder / "t.run", decoding, false, {}}),
              packed.string() +
                  ": the release has 5 entries; the host target takes at most 3 with "
                  "compression = \"zstd\", whose decoder takes memory of its own");
    // A description qempack cannot read.
    const fs::path bad = WriteFakeTarget(folder, "linker cp @BLOB@ @OUT@\n");
    // The unknown setting is on the fourth line, behind the three that WriteFakeTarget puts first.
    EXPECT_EQ(FailureOf(BuildOptions{manifest, folder / "b.run", bad, false, {}}),
              (bad / "host/target.txt").string() + ":4: unknown setting 'linker'");
    // None of the refused builds may leave a file under the name it was given.
    for (const char* name : {"w.run", "l.run", "f.run", "t.run", "b.run"}) {
        EXPECT_FALSE(fs::exists(folder / name)) << name;
    }
}

// A command line that cannot be understood ends with code 2, a command that ran and failed with 1,
// and help and version with 0.
TEST(Program, ExitCodesAndMessages) {
    ScratchFolder folder;
    const fs::path manifest = WriteRelease(folder);
    const Outcome none = RunProgram({kQempack});
    EXPECT_EQ(none.exitCode, 2);
    EXPECT_EQ(RunProgram({kQempack, "unpack", "x"}).exitCode, 2);
    EXPECT_EQ(RunProgram({kQempack, "build", manifest.string()}).exitCode, 2);  // no -o

    const Outcome help = RunProgram({kQempack, "--help"});
    EXPECT_EQ(help.exitCode, 0);
    for (const char* command : {"build", "list", "check", "extract", "preview"}) {
        EXPECT_NE(help.out.find(command), std::string::npos) << command;
        const Outcome own = RunProgram({kQempack, command, "--help"});
        EXPECT_EQ(own.exitCode, 0) << command;
        EXPECT_NE(own.out.find("Usage:"), std::string::npos) << own.out;
    }
    const Outcome version = RunProgram({kQempack, "--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, std::string("qempack ") + QEMPACK_VERSION + "\n");

    // Failures go to standard error, naming the file and line at fault.
    WriteFile(folder / "bad.toml", HostSettings() + "colour = 1\n" + FileEntry("A", "src/a.txt"));
    // This file is read as something that is neither an installer nor a manifest. It is also the
    // splash screen that HostSettings names, so its content has to serve the build further down as
    // well.
    WriteFile(folder / "blank.bin", std::string(4000, '\0'));
    const Outcome bad = RunProgram(
        {kQempack, "build", (folder / "bad.toml").string(), "-o", (folder / "bad.run").string()});
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_EQ(bad.out, "");
    // The unknown setting comes right after the six lines of HostSettings. Comparing the whole
    // text shows that nothing else was printed.
    EXPECT_EQ(bad.err,
              "qempack: " + (folder / "bad.toml").string() + ":7: unknown setting 'colour'\n");
    EXPECT_FALSE(fs::exists(folder / "bad.run"));

    // list takes a manifest for the installer it plans; any other file is
    // neither.
    const Outcome notInstaller = RunProgram({kQempack, "list", (folder / "blank.bin").string()});
    EXPECT_EQ(notInstaller.exitCode, 1);
    EXPECT_TRUE(notInstaller.err.starts_with(
        "qempack: " + (folder / "blank.bin").string() +
        ": neither an installer made by qempack (no package block) nor a release manifest:\n"))
        << notInstaller.err;

    // check says 1 for damage, and which entry it is.
    const fs::path out = folder / "i.run";
    ASSERT_EQ(RunProgram({kQempack, "build", manifest.string(), "-o", out.string()}).exitCode, 0);
    std::string bytes = ReadFile(out);
    // The payload ends the file and B.BIN ends the payload, so the last byte belongs to the fifth
    // entry. check counts entries from 1, unlike the callback of BuildOptions, for which B.BIN is
    // 4.
    bytes[bytes.size() - 1] ^= 0x40;
    WriteFile(out, bytes);
    const Outcome damaged = RunProgram({kQempack, "check", out.string()});
    EXPECT_EQ(damaged.exitCode, 1);
    EXPECT_NE(damaged.out.find(": entry 5 \"DOCS\\B.BIN\": damaged (checksum "), std::string::npos)
        << damaged.out;
    const Outcome refused =
        RunProgram({kQempack, "extract", out.string(), (folder / "y").string()});
    EXPECT_EQ(refused.exitCode, 1);
    // A file whose checksum does not match must not be left in the extracted tree.
    EXPECT_FALSE(fs::exists(folder / "y/DOCS/B.BIN"));
}

// Installed, qempack finds its target folders under ../lib/qempack and
// builds the same installer as in the build tree.
TEST(Program, InstalledCopyBuildsTheSameInstaller) {
    ScratchFolder folder;
    // Installs just the qempack component into a folder of the test's own, from the build tree
    // that the macros name.
    const Outcome installed =
        RunProgram({QEMPACK_CMAKE, "--install", QEMPACK_BUILD_TREE, "--prefix",
                    (folder / "prefix").string(), "--component", "qempack"});
    ASSERT_EQ(installed.exitCode, 0) << installed.out << installed.err;
    const fs::path manifest = WriteRelease(folder);
    const std::string fromTree = (folder / "tree.run").string();
    const std::string fromPrefix = (folder / "prefix.run").string();
    // No --lib-dir is given to either program, so each has to find the target folders from where
    // it stands.
    ASSERT_EQ(RunProgram({kQempack, "build", manifest.string(), "-o", fromTree}).exitCode, 0);
    const Outcome built = RunProgram(
        {(folder / "prefix/bin/qempack").string(), "build", manifest.string(), "-o", fromPrefix});
    ASSERT_EQ(built.exitCode, 0) << built.err;
    // Equal bytes mean that the installed target folders are complete and that the place they are
    // in does not show in the installer.
    EXPECT_EQ(ReadFile(fromTree), ReadFile(fromPrefix));
}

// With its own art or with qempack's picture, what preview draws from a
// manifest is what the installer built from it shows.
TEST(Program, PreviewsAManifestAndItsInstallerAlike) {
    for (const bool ownArt : {true, false}) {
        SCOPED_TRACE(ownArt ? "splash" : "default picture");
        ScratchFolder folder;
        fs::path manifest = WriteRelease(folder, "title = \"Demo\"\n");
        if (!ownArt) {
            std::string text = ReadFile(manifest);
            // Removes the splash line together with its line end, so that the manifest has no such
            // setting and the default picture is used.
            text.erase(text.find("splash"),
                       text.find('\n', text.find("splash")) - text.find("splash") + 1);
            WriteFile(manifest, text);
        }
        const fs::path out = folder / "i.run";
        const Outcome built =
            RunProgram({kQempack, "build", manifest.string(), "-o", out.string()});
        ASSERT_EQ(built.exitCode, 0) << built.err;
        const FileSource source(out);
        // The fixture's splash screen is blank, so an empty Screen stands for it. The default
        // picture is drawn from the title set above and the fixture's releaser, and StampLayout is
        // applied to either.
        const Screen expected = ownArt ? splash::StampLayout(splash::Screen{})
                                       : splash::StampLayout(splash::DefaultArt("Demo", "TESTERS"));
        EXPECT_EQ(OpenInstaller(source, out.string()).block.screen, expected);
        const Outcome fromManifest =
            RunProgram({kQempack, "preview", manifest.string(), "-o", (folder / "m.png").string()});
        ASSERT_EQ(fromManifest.exitCode, 0) << fromManifest.err;
        const Outcome fromInstaller =
            RunProgram({kQempack, "preview", out.string(), "-o", (folder / "i.png").string()});
        ASSERT_EQ(fromInstaller.exitCode, 0) << fromInstaller.err;
        const std::string png = ReadFile(folder / "m.png");
        // The eight bytes with which a PNG file begins; two empty or failed pictures would
        // otherwise compare as equal.
        EXPECT_TRUE(png.starts_with("\x89PNG\r\n\x1a\n"));
        // Compares the files byte for byte, so the PNG writer has to give the same output for the
        // same screen.
        EXPECT_EQ(png, ReadFile(folder / "i.png"));
    }
}

}  // namespace
}  // namespace qempack
