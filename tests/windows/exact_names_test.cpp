// A windows release of a tree of names beyond CP437, installed under Wine on
// a console: every name is made in Unicode as the tree has it (Wine keeps
// the host's UTF-8 on disk) and every file holds its bytes.
#include <gtest/gtest.h>

#include <map>

#include "tests/sample/sample_run.h"
#include "tests/windows/console_buffer.h"
#include "tests/windows/wine_machine.h"

namespace wintest {
namespace {

// Every entry below `root`: a file by its bytes, a folder as "/".
std::map<std::string, std::string> EntriesOf(const fs::path& root) {
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string path = fs::relative(entry.path(), root).generic_string();
        entries[path] = entry.is_directory() ? "/" : sample_test::ReadFile(entry.path());
    }
    return entries;
}

TEST(WindowsExactNames, ATreeOfUnicodeNamesInstallsAsItIs) {
    WineMachine wine;
    const fs::path folder = wine.Scratch();
    const fs::path dist = folder / "dist";
    const std::string longName = std::string(80, 'x') + std::string(58, 'y') + ".txt";
    const std::map<std::string, std::string> files = {
        {"\u65e5\u672c/\u8a9e.txt", "Japanese\n"},
        {"caf\u00e9/\u00c9t\u00e9 \u0141\u00f3d\u017a.txt", "accents beyond CP437\n"},
        {"\xf0\x9f\x8e\xb5 music.txt", "beyond the first plane: a surrogate pair\n"},
        {"Read Me.first.txt", "spaces and dots\n"},
        {"ends_", "not stored in word form\n"},
        {longName, "a long name\n"},
    };
    for (const auto& [path, bytes] : files) {
        fs::create_directories((dist / path).parent_path());
        sample_test::WriteFile(dist / path, bytes);
    }
    sample_test::WriteFile(folder / "release.toml",
                           "target = \"windows\"\nreleaser = \"TESTERS\"\ndate = \"1\"\n"
                           "time = \"2\"\n\n[[entry]]\nkind = \"tree\"\nsource = \"dist\"\n");
    const fs::path installer = folder / "INSTALL.EXE";
    const sample_test::Outcome built = sample_test::RunCommand(
        {QEMPACK_EXE, "build", (folder / "release.toml").string(), "-o", installer.string()});
    ASSERT_EQ(built.exitCode, 0) << built.output;

    const fs::path start = folder / "start";
    fs::create_directories(start);
    ConsoleScript script;
    script.Wait("destination").Type("dest").Key(kEnterKey).Wait("release").Type(" ");
    script.Wait("done!").Type(" ").End();
    RunOptions options;
    options.cwd = start;
    const ConsoleRun run = RunInConsole(wine, {installer.string()}, script, options);
    ASSERT_TRUE(run.scriptDone) << run.Describe();
    EXPECT_EQ(run.exitCode, 0) << run.Describe();
    EXPECT_EQ(EntriesOf(start / "dest"), EntriesOf(dist));
}

}  // namespace
}  // namespace wintest
