// Installers for Windows: a console program in the PE32+ format with the
// payload behind its image, read back by list, check and extract; and what
// `init --target windows` writes for a folder.
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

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
using qempack_test::TreeEntry;
using qempack_test::TreeOf;
using qempack_test::WriteFile;
using qempack_test::WriteManifest;

// Builds installers for the windows target and reads them back, both through qempack's own
// commands and through a small PE header reader kept apart from the code under test. ReadPe finds
// where the image ends in the file, and that has to agree with the payload offset OpenInstaller
// reports. The round trip sets file times, builds, inspects, extracts and compares with the
// sources, once for each compression. The init test follows names Windows can't take from the
// advice init prints to the build that refuses them.
const std::string kQempack = QEMPACK_EXE;

// Reads `count` bytes with the lowest first: 0B 02 gives 0x0B | 0x02 << 8 = 0x20B. The count may
// be 4 at most, as a larger one would shift a 32-bit value too far. The cast to uint8_t keeps
// bytes from 0x80 up from being sign-extended where char is signed, and at() throws when a read
// runs past the end.
uint32_t Little(const std::string& bytes, size_t at, size_t count) {
    uint32_t value = 0;
    for (size_t i = 0; i < count; ++i) {
        value |= uint32_t{static_cast<uint8_t>(bytes.at(at + i))} << (8 * i);
    }
    return value;
}

// What the PE headers of `bytes` say: whether it is a 64-bit console
// program, and where the last byte of its sections' data ends.
struct PeImage {
    bool pe32Plus = false;
    bool console = false;
    // An offset in the file, not an address in memory, so it can be compared with the payload's
    // offset.
    uint32_t end = 0;
};

PeImage ReadPe(const std::string& bytes) {
    PeImage image;
    // The DOS header is 0x40 bytes long and its last four, from 0x3C, hold the offset of the PE
    // header, so the size check covers the read that follows. A file that fails here returns the
    // defaults, which the callers' checks then reject.
    if (bytes.size() < 0x40 || bytes.compare(0, 2, "MZ") != 0) return image;
    const uint32_t pe = Little(bytes, 0x3C, 4);
    // The length is given because a plain literal would end at its first null byte and leave only
    // "PE" to compare.
    if (bytes.compare(pe, 4, std::string("PE\0\0", 4)) != 0) return image;
    const uint32_t sections = Little(bytes, pe + 6, 2);
    const uint32_t optionalBytes = Little(bytes, pe + 20, 2);
    // The signature takes 4 bytes and the file header 20, so the optional header starts at 24. Its
    // length is read from the file header, since the section table begins right after it.
    const uint32_t optional = pe + 24;
    image.pe32Plus = Little(bytes, optional, 2) == 0x20B;
    image.console = Little(bytes, optional + 68, 2) == 3;  // IMAGE_SUBSYSTEM_WINDOWS_CUI
    image.end = Little(bytes, optional + 60, 4);           // the headers' own length
    // Section headers are 40 bytes each, with the data's size at 16 and its file offset at 20:
    // offset 0x400 and size 0x200 end at 0x600. The largest end is taken, as the table need not
    // follow the order in the file, and a section without file data, both fields 0, changes
    // nothing.
    for (uint32_t i = 0; i < sections; ++i) {
        const size_t header = optional + optionalBytes + size_t{i} * 40;
        image.end =
            std::max(image.end, Little(bytes, header + 20, 4) + Little(bytes, header + 16, 4));
    }
    return image;
}

std::string WindowsSettings() {
    std::string settings = HostSettings();
    // The 6 counts the quotes around host. If HostSettings had no such text, replace would throw
    // std::out_of_range.
    return settings.replace(settings.find("\"host\""), 6, "\"windows\"");
}

// A tree with long names, a program with its execute bit, a subfolder, and
// times of their own: built for windows, it reads back as it went in.
TEST(WindowsTarget, BuildsAConsoleProgramThatListsChecksAndExtractsAsItsSources) {
    ScratchFolder folder;
    WriteFile(folder / "dist/Read Me First.txt", "read me\r\n");
    WriteFile(folder / "dist/bin/tool.exe", std::string(5000, 'x'));
    fs::permissions(folder / "dist/bin/tool.exe", fs::perms::owner_exec, fs::perm_options::add);
    // These are 2000-01-01 00:00:00 and 2023-11-14 22:13:21 in UTC, as the listing must show them.
    // The second is odd, so times kept in two-second steps would not pass.
    const std::vector<std::pair<std::string, int64_t>> times = {
        {"dist/Read Me First.txt", 946684800}, {"dist/bin/tool.exe", 1700000001}};
    // Runs after the files are written, since a later write would renew the times. utimensat takes
    // the access time first, then the modification time.
    for (const auto& [path, seconds] : times) {
        const struct timespec stamps[2] = {{seconds, 0}, {seconds, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, (folder / path).c_str(), stamps, 0), 0);
    }
    // Both rounds share one folder, so the manifest, installer, images and extracted tree carry
    // the compression in their names. They lie outside dist, which therefore stays unchanged
    // between rounds.
    for (const char* compression : {"none", "zstd"}) {
        SCOPED_TRACE(compression);
        const fs::path manifest =
            WriteManifest(folder,
                          WindowsSettings() + fmt::format("compression = \"{}\"\n", compression) +
                              TreeEntry("dist", "name = \"My Release\"\n"),
                          fmt::format("{}.toml", compression));
        const fs::path out = folder / fmt::format("{}.exe", compression);
        const Outcome built =
            RunProgram({kQempack, "build", manifest.string(), "-o", out.string()});
        ASSERT_EQ(built.exitCode, 0) << built.err;

        const std::string bytes = ReadFile(out);
        const PeImage pe = ReadPe(bytes);
        EXPECT_TRUE(pe.pe32Plus);
        EXPECT_TRUE(pe.console);
        const FileSource source(out);
        const Installer installer = OpenInstaller(source, out.string());
        EXPECT_EQ(installer.block.target, package_format::kTargetWindows);
        // The payload starts where the image's last section ends.
        EXPECT_EQ(installer.payloadOffset, pe.end);
        // Nothing may follow the payload: its offset and length together make up the whole file.
        EXPECT_EQ(bytes.size(), installer.payloadOffset + installer.payloadLength);

        const Outcome listed = RunProgram({kQempack, "list", out.string()});
        ASSERT_EQ(listed.exitCode, 0) << listed.err;
        // The tool was given the execute bit for its owner only, yet it is listed as rwxr-xr-x.
        for (const std::string piece :
             {"target    windows\n", "2000-01-01 00:00:00  My Release/Read Me First.txt\n",
              "rwxr-xr-x  2023-11-14 22:13:21  My Release/bin/tool.exe\n",
              "modes     kept: times in UTC; Windows has no execute bit"}) {
            EXPECT_NE(listed.out.find(piece), std::string::npos) << piece << "\n" << listed.out;
        }
        EXPECT_EQ(listed.out.find("options"), std::string::npos) << listed.out;
        const Outcome checked = RunProgram({kQempack, "check", out.string()});
        EXPECT_EQ(checked.exitCode, 0) << checked.out;
        const fs::path png = folder / fmt::format("{}.png", compression);
        const Outcome previewed =
            RunProgram({kQempack, "preview", out.string(), "-o", png.string()});
        EXPECT_EQ(previewed.exitCode, 0) << previewed.err;
        // A PNG file starts with the byte 0x89, so the letters begin at index 1.
        EXPECT_EQ(ReadFile(png).substr(1, 3), "PNG");
        const fs::path gif = folder / fmt::format("{}.gif", compression);
        const Outcome animated =
            RunProgram({kQempack, "preview", "--animate", out.string(), "-o", gif.string()});
        EXPECT_EQ(animated.exitCode, 0) << animated.err;
        EXPECT_EQ(ReadFile(gif).substr(0, 6), "GIF89a");

        const fs::path into = folder / fmt::format("{}-x", compression);
        const Outcome extracted = RunProgram({kQempack, "extract", out.string(), into.string()});
        ASSERT_EQ(extracted.exitCode, 0) << extracted.err;
        EXPECT_EQ(TreeOf(into / "My Release"), TreeOf(folder / "dist"));
        // lexically_relative turns dist/bin/tool.exe into bin/tool.exe, which is then looked up
        // below My Release, the name the tree was given in the manifest.
        for (const auto& [path, seconds] : times) {
            struct stat st;
            ASSERT_EQ(
                stat((into / "My Release" / fs::path(path).lexically_relative("dist")).c_str(),
                     &st),
                0);
            EXPECT_EQ(st.st_mtim.tv_sec, seconds) << path;
        }
    }
}

// init writes a windows manifest that builds, leaving out each name
// Windows would refuse, and tells which.
TEST(WindowsTarget, InitWritesAWindowsManifestAndLeavesOutTheNamesWindowsCannotTake) {
    ScratchFolder folder;
    WriteFile(folder / "dist/Read Me.txt", "read me");
    WriteFile(folder / "dist/SETUP.EXE", "MZ");
    const fs::path manifest = folder / "release.toml";
    const Outcome init = RunProgram({kQempack, "init", "--target", "windows",
                                     (folder / "dist").string(), "-o", manifest.string()});
    ASSERT_EQ(init.exitCode, 0) << init.err;
    const std::string text = ReadFile(manifest);
    EXPECT_NE(text.find("\ntarget   = \"windows\" "), std::string::npos) << text;
    EXPECT_NE(text.find("\ncompression = \"zstd\" "), std::string::npos) << text;
    EXPECT_NE(text.find("#     qempack build release.toml -o INSTALL.EXE\n"), std::string::npos)
        << text;
    EXPECT_NE(init.out.find("set `viewer` to one of \\SETUP.EXE\n"), std::string::npos) << init.out;
    EXPECT_NE(init.out.find("  then:   qempack build " + manifest.string() + " -o INSTALL.EXE\n"),
              std::string::npos)
        << init.out;
    EXPECT_EQ(init.out.find("windows:"), std::string::npos) << init.out;
    const Outcome built =
        RunProgram({kQempack, "build", manifest.string(), "-o", (folder / "INSTALL.EXE").string()});
    ASSERT_EQ(built.exitCode, 0) << built.err;

    // Names Windows refuses, a case twin of a name before it, and the
    // contents of a refused folder, which are not looked into.
    WriteFile(folder / "odd/a.txt", "a");
    WriteFile(folder / "odd/A.TXT", "a");
    WriteFile(folder / "odd/con.log", "c");
    WriteFile(folder / "odd/what?.txt", "w");
    WriteFile(folder / "odd/dir./inner<.txt", "i");
    WriteFile(folder / "odd/fine/ends.", "e");
    const fs::path odd = folder / "odd.toml";
    const Outcome told = RunProgram(
        {kQempack, "init", "--target", "windows", (folder / "odd").string(), "-o", odd.string()});
    ASSERT_EQ(told.exitCode, 0) << told.err;
    EXPECT_NE(told.out.find("  left out: 5 paths the build refuses as they stand (in the "
                            "manifest's exclude, each with why):\n"
                            "    a.txt: differs only in case from A.TXT beside it"),
              std::string::npos)
        << told.out;
    const std::string written = ReadFile(odd);
    for (const char* line :
         {"    \"/con.log\",  # the name is the Windows device name CON",
          "    \"/dir.\",  # the name ends in '.', which Windows drops from a name",
          "    \"/fine/ends.\",  # the name ends in '.'",
          "    \"/what\\\\?.txt\",  # the name has '?'"}) {
        EXPECT_NE(written.find(line), std::string::npos) << line << "\n" << written;
    }
    const Outcome built2 =
        RunProgram({kQempack, "build", odd.string(), "-o", (folder / "ODD.EXE").string()});
    EXPECT_EQ(built2.exitCode, 0) << built2.err;

    const Outcome wrong =
        RunProgram({kQempack, "init", "--target", "amiga", (folder / "dist").string(), "-o",
                    (folder / "amiga.toml").string()});
    EXPECT_EQ(wrong.exitCode, 2);
    EXPECT_FALSE(fs::exists(folder / "amiga.toml"));
}

}  // namespace
}  // namespace qempack
