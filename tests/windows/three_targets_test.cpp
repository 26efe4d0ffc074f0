// One release, one scenario, three targets: the dos installer in DOSBox,
// the windows one under Wine on a console, the host one in a terminal. Typed
// the same keys, each shows the same screen at "done!" (the dos and windows
// text buffers byte for byte, but for the blink bit a console cannot show;
// the terminal cell by cell as far as a terminal shows one) and leaves the
// same files, with the same names, below the destination.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "tests/dos/dosbox_machine.h"
#include "tests/harness/pty_harness.h"
#include "tests/sample/pc_screen.h"
#include "tests/sample/sample_run.h"
#include "tests/windows/console_buffer.h"
#include "tests/windows/wine_machine.h"

namespace wintest {
namespace {

const fs::path kDosRelease = dostest::BuiltProgram("RELEASE.EXE");
const fs::path kManifest = QEM_DOS_RELEASE_MANIFEST;

std::string Slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The dos tests' release built for another target from the same manifest.
fs::path BuildFor(const std::string& target, const fs::path& folder) {
    std::string manifest = Slurp(kManifest);
    const std::string from = "target   = \"dos\"";
    const size_t at = manifest.find(from);
    if (at == std::string::npos) throw std::runtime_error("the manifest names no dos target");
    manifest.replace(at, from.size(), "target = \"" + target + "\"");
    const fs::path toml = folder / (target + ".toml");
    sample_test::WriteFile(toml, manifest);
    const fs::path out = folder / (target == "host" ? "release.run" : "RELEASE.EXE");
    const sample_test::Outcome built =
        sample_test::RunCommand({QEMPACK_EXE, "build", toml.string(), "-o", out.string()});
    if (built.exitCode != 0) throw std::runtime_error("qempack: " + built.output);
    return out;
}

// Every file below `root` with its bytes, by its path as the target wrote it.
std::map<std::string, std::string> Tree(const fs::path& root) {
    std::map<std::string, std::string> tree;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string name = fs::relative(entry.path(), root).generic_string();
        tree[name] = entry.is_directory() ? "(directory)" : Slurp(entry.path());
    }
    return tree;
}

std::string Names(const std::map<std::string, std::string>& tree) {
    std::string names;
    for (const auto& [name, bytes] : tree)
        names += name + " (" + std::to_string(bytes.size()) + ") ";
    return names;
}

sample_test::TextScreen ScreenOf(const std::string& bytes) {
    sample_test::TextScreen screen;
    std::copy(bytes.begin(), bytes.begin() + std::min(bytes.size(), screen.bytes.size()),
              screen.bytes.begin());
    return screen;
}

TEST(ThreeTargets, TheSameKeysShowTheSameScreenAndLeaveTheSameFiles) {
    // dos: the screen when the installer waits for the key after "done!".
    dostest::DosMachine dos;
    dos.Copy(kDosRelease, "RELEASE.EXE");
    using dostest::operator+;
    dos.Keys(dostest::Typed("DEST") + dostest::Keys{dostest::kEnter, dostest::kSpace,
                                                    dostest::kDumpScreen, dostest::kSpace});
    const dostest::DosRun dosRun = dos.Run({"RELEASE.EXE > OUT.TXT"});
    ASSERT_EQ(dosRun.exitCodes, std::vector<int>{0}) << dosRun.Describe();
    const std::string dosScreen = dos.Read("SCREEN1.BIN");
    ASSERT_EQ(dosScreen.size(), 4000u);
    const auto dosTree = Tree(dos.HostPath("DEST"));
    std::vector<std::string> dosNames;
    for (const auto& [name, bytes] : dosTree) dosNames.push_back(name);
    ASSERT_EQ(dosNames, (std::vector<std::string>{"DOCS", "DOCS/EMPTY.DAT", "DOCS/README.TXC",
                                                  "FIRST.TXT", "MORE", "MORE/MORE.TXT"}));

    // windows: the same keys as key records, the screen read back there.
    WineMachine wine;
    const fs::path windowsRelease = BuildFor("windows", wine.Scratch());
    const fs::path windowsStart = wine.Scratch() / "start";
    fs::create_directories(windowsStart);
    ConsoleScript script;
    script.Wait("destination").Type("DEST").Key(kEnterKey).Wait("release").Settle();
    script.Type(" ").Wait("done!").Settle().Screen().Type(" ").End();
    RunOptions options;
    options.cwd = windowsStart;
    const ConsoleRun windowsRun = RunInConsole(wine, {windowsRelease.string()}, script, options);
    ASSERT_TRUE(windowsRun.scriptDone) << windowsRun.Describe();
    EXPECT_EQ(windowsRun.exitCode, 0) << windowsRun.Describe();
    ASSERT_EQ(windowsRun.screens.size(), 1u) << windowsRun.Describe();
    EXPECT_EQ(
        windowsRun.screens[0].DifferencesFrom(reinterpret_cast<const uint8_t*>(dosScreen.data())),
        "")
        << windowsRun.screens[0].Describe();
    EXPECT_EQ(Tree(windowsStart / "DEST"), dosTree);

    // host: in a terminal, which shows every cell a terminal can.
    sample_test::ScratchFolder folder;
    const fs::path hostRelease = BuildFor("host", folder.path());
    const fs::path hostStart = folder.Make("start");
    qemtest::SpawnOptions spawn;
    spawn.argv = {hostRelease.string()};
    spawn.cwd = hostStart.string();
    qemtest::PtyProgram host(spawn);
    ASSERT_TRUE(host.WaitForText("destination", sample_test::kStage)) << host.screen().Dump();
    host.Send("DEST\r");
    ASSERT_TRUE(host.WaitForText("release", sample_test::kStage)) << host.screen().Dump();
    host.Send(" ");
    ASSERT_TRUE(sample_test::WaitForScreen(host, ScreenOf(dosScreen)));
    host.Send(" ");
    EXPECT_TRUE(host.WaitExit(sample_test::kStage).Exited(0)) << host.screen().Dump();
    // The host keeps the case of the typed name, as DOS and Windows do.
    EXPECT_EQ(Tree(hostStart / "DEST"), dosTree) << Names(Tree(hostStart / "DEST"));
}

}  // namespace
}  // namespace wintest
