// Where an installer's bytes go, as `qempack list` tells it, and packing
// that does not make a payload smaller, which a build does not keep.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <regex>
#include <string>

#include "platform/payload_decoder.h"
#include "tests/qempack/release_fixture.h"
#include "tools/qempack/installer_file.h"

namespace qempack {
namespace {

namespace fs = std::filesystem;
using qempack_test::FileEntry;
using qempack_test::HostSettings;
using qempack_test::Outcome;
using qempack_test::ReadFile;
using qempack_test::RunProgram;
using qempack_test::ScratchFolder;
using qempack_test::TreeOf;
using qempack_test::WriteFile;
using qempack_test::WriteManifest;

const std::string kQempack = QEMPACK_EXE;

// Bytes no method packs smaller: a xorshift stream.
std::string Noise(size_t size) {
    std::string bytes(size, '\0');
    uint64_t state = 0x9E3779B97F4A7C15ull;
    for (char& c : bytes) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        c = static_cast<char>(state >> 24);
    }
    return bytes;
}

// A release of `noise` bytes that do not pack and `text` bytes that do (an
// empty file for 0),
// for `target`, packed with its method.
fs::path WriteRelease(const ScratchFolder& folder, const std::string& target, size_t noise,
                      size_t text) {
    WriteFile(folder / "src/noise.bin", Noise(noise));
    std::string words;
    while (words.size() < text) words += "the same words again and again\n";
    words.resize(text);
    WriteFile(folder / "src/words.txt", words);
    std::string settings = HostSettings();
    settings.replace(settings.find("\"host\""), 6, "\"" + target + "\"");
    const std::string method = target == "dos" ? "deflate" : "zstd";
    return WriteManifest(folder, settings + "compression = \"" + method + "\"\n" +
                                     FileEntry("NOISE.BIN", "src/noise.bin") +
                                     FileEntry("WORDS.TXT", "src/words.txt"));
}

Installer Opened(const fs::path& installer) {
    const FileSource source(installer);
    return OpenInstaller(source, installer.string());
}

uint64_t Number(const std::smatch& match, size_t index) {
    return std::stoull(match[index].str());
}

struct Target {
    const char* name;
    const char* method;
    int level;
};

void PrintTo(const Target& target, std::ostream* out) {
    *out << target.name;
}

class NotKeptPacking : public testing::TestWithParam<Target> {};

// A payload that packs to no fewer bytes is stored: the installer holds it
// as it is, `list` says what packing made of it, and `check` and `extract`
// read it as any stored payload; the host installer installs it.
TEST_P(NotKeptPacking, APayloadThatDoesNotShrinkIsStored) {
    const Target& target = GetParam();
    ScratchFolder folder;
    const fs::path manifest = WriteRelease(folder, target.name, 60000, 0);
    const fs::path out = folder / "install.run";
    const Outcome built = RunProgram({kQempack, "build", manifest.string(), "-o", out.string()});
    ASSERT_EQ(built.exitCode, 0) << built.err;

    const Installer installer = Opened(out);
    EXPECT_EQ(installer.payloadLength, 60000u);
    EXPECT_EQ(installer.fileLength, installer.payloadOffset + 60000);
    ASSERT_TRUE(installer.packing.has_value());
    EXPECT_EQ(installer.packing->method, kPackingNone);
    const uint64_t tried = installer.packing->packedLength;
    EXPECT_GE(tried, 60000u);
    EXPECT_EQ(ReadFile(out).substr(installer.payloadOffset),
              ReadFile(folder / "src/noise.bin") + ReadFile(folder / "src/words.txt"));

    const Outcome shown = RunProgram({kQempack, "list", out.string()});
    EXPECT_NE(shown.out.find(fmt::format("payload   60000 bytes, stored: {} (level {}) made it "
                                         "{} bytes, no fewer\n",
                                         target.method, target.level, tried)),
              std::string::npos)
        << shown.out;
    EXPECT_NE(shown.out.find(", payload 60000 stored\n"), std::string::npos) << shown.out;
    const Outcome listed = RunProgram({kQempack, "list", "--json", out.string()});
    EXPECT_NE(listed.out.find(fmt::format(
                  "\"compression\": {{\"method\": \"none\", \"level\": 0, \"packed_length\": "
                  "60000, \"unpacked_length\": 60000, \"ratio\": 1.0000, \"not_kept\": "
                  "{{\"method\": \"{}\", \"level\": {}, \"packed_length\": {}}}}}",
                  target.method, target.level, tried)),
              std::string::npos)
        << listed.out;

    const Outcome checked = RunProgram({kQempack, "check", out.string()});
    EXPECT_EQ(checked.exitCode, 0) << checked.out;
    const Outcome extracted =
        RunProgram({kQempack, "extract", out.string(), (folder / "x").string()});
    ASSERT_EQ(extracted.exitCode, 0) << extracted.err;
    ASSERT_EQ(TreeOf(folder / "x").size(), 2u);
    EXPECT_EQ(ReadFile(folder / "x/NOISE.BIN"), ReadFile(folder / "src/noise.bin"));
    EXPECT_EQ(ReadFile(folder / "x/WORDS.TXT"), ReadFile(folder / "src/words.txt"));

    if (std::string(target.name) == "host") {
        fs::create_directories(folder / "run");
        const Outcome installed =
            RunProgram({"/bin/sh", "-c", "cd \"$0\" && \"$1\" --target D --quiet",
                        (folder / "run").string(), out.string()});
        ASSERT_EQ(installed.exitCode, 0) << installed.out << installed.err;
        EXPECT_EQ(ReadFile(folder / "run/D/NOISE.BIN"), ReadFile(folder / "src/noise.bin"));
        EXPECT_EQ(ReadFile(folder / "run/D/WORDS.TXT"), ReadFile(folder / "src/words.txt"));
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, NotKeptPacking,
                         testing::Values(Target{"host", "zstd", 19}, Target{"dos", "deflate", 9},
                                         Target{"windows", "zstd", 19}),
                         [](const testing::TestParamInfo<Target>& p) {
                             return std::string(p.param.name);
                         });

// The `bytes` and `block` lines add up: the installer is its image and its
// payload, the image its program and its package block, the block its
// parts; --json gives the same figures. A payload that packs is kept packed
// and told so.
TEST(ByteShares, ListAndJsonAddUpToTheInstaller) {
    for (const size_t noise : {size_t{0}, size_t{5000}}) {
        SCOPED_TRACE(noise);
        ScratchFolder folder;
        const fs::path manifest = WriteRelease(folder, "host", noise, 50000);
        const fs::path out = folder / "install.run";
        const Outcome built =
            RunProgram({kQempack, "build", manifest.string(), "-o", out.string()});
        ASSERT_EQ(built.exitCode, 0) << built.err;
        const Installer installer = Opened(out);
        ASSERT_TRUE(installer.packing.has_value());
        EXPECT_EQ(installer.packing->method, kPackingZstd);

        const Outcome shown = RunProgram({kQempack, "list", out.string()});
        std::smatch bytes;
        ASSERT_TRUE(std::regex_search(shown.out, bytes,
                                      std::regex("\nbytes     ([0-9]+) in all: image ([0-9]+) "
                                                 "\\(program ([0-9]+), package block ([0-9]+)\\), "
                                                 "payload ([0-9]+) packed\n")))
            << shown.out;
        EXPECT_EQ(Number(bytes, 1), fs::file_size(out));
        EXPECT_EQ(Number(bytes, 1), Number(bytes, 2) + Number(bytes, 5));
        EXPECT_EQ(Number(bytes, 2), installer.payloadOffset);
        EXPECT_EQ(Number(bytes, 2), Number(bytes, 3) + Number(bytes, 4));
        EXPECT_EQ(Number(bytes, 5), installer.packing->packedLength);
        std::smatch block;
        ASSERT_TRUE(std::regex_search(
            shown.out, block,
            std::regex("\nblock     ([0-9]+): settings and screen 4138, file table 178, checksums "
                       "8, records ([0-9]+) \\(MODE ([0-9]+), NAME ([0-9]+), PACK 18, end 8\\)\n")))
            << shown.out;
        EXPECT_EQ(Number(block, 1), Number(bytes, 4));
        EXPECT_EQ(Number(block, 1), 4138 + 178 + 8 + Number(block, 2));
        EXPECT_EQ(Number(block, 2), Number(block, 3) + Number(block, 4) + 18 + 8);
        // The block is where the reader found it, as long as it says.
        EXPECT_EQ(ReadFile(out).substr(installer.blockAt, 6), "QEMPKG");
        EXPECT_EQ(installer.blockLength, Number(block, 1));

        const Outcome listed = RunProgram({kQempack, "list", "--json", out.string()});
        EXPECT_NE(listed.out.find(fmt::format(
                      "\"bytes\": {{\"installer\": {}, \"image\": {}, \"program\": {}, "
                      "\"payload\": {}, \"payload_form\": \"packed\", \"package_block\": "
                      "{{\"length\": {}, \"header\": 4138, \"file_table\": 178, \"checksums\": 8, "
                      "\"records\": {{\"MODE\": {}, \"NAME\": {}, \"PACK\": 18}}, \"records_end\": "
                      "8}}}},\n",
                      Number(bytes, 1), Number(bytes, 2), Number(bytes, 3), Number(bytes, 5),
                      Number(block, 1), Number(block, 3), Number(block, 4))),
                  std::string::npos)
            << listed.out;
    }
}

}  // namespace
}  // namespace qempack
