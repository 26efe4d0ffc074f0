// A game's data from a Debian package, nobody's here, as a dos release: 1,828
// files in 226 folders whose names are mostly not DOS's, given 8.3 names by
// dos_names = "shorten", installed in DOSBox. Every file lands under the
// name the manifest's plan gives it with its own bytes, and DOS is handed
// each file's time as the source has it in the builder's local time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "tests/dos/dosbox_machine.h"
#include "tests/harness/skip_log.h"

extern char** environ;

namespace dostest {
namespace {

std::string Slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Runs qempack with `args`, its standard output into `out`; its exit code.
int Qempack(std::vector<std::string> args, const fs::path& out) {
    args.insert(args.begin(), QEMPACK_EXE);
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, QEMPACK_EXE, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The DOS time and date words of a host time, in the local zone.
std::pair<uint16_t, uint16_t> DosWords(time_t seconds) {
    struct tm t {};
    localtime_r(&seconds, &t);
    const auto time = static_cast<uint16_t>(t.tm_hour << 11 | t.tm_min << 5 | t.tm_sec / 2);
    const auto date =
        static_cast<uint16_t>((t.tm_year + 1900 - 1980) << 9 | (t.tm_mon + 1) << 5 | t.tm_mday);
    return {time, date};
}

TEST(DosRealTree, AGamesDataShortenedInstallsEveryFileWithItsBytesAndTime) {
    const fs::path cache = QEM_TREE_CACHE;
    const std::string fetch =
        std::string(QEM_FETCH_TREES) + " " + cache.string() + " game=pingus-data";
    if (std::system(fetch.c_str()) != 0) {
        QEM_SKIP_OPTIONAL() << "the Debian package could not be downloaded";
    }
    // An hour east of UTC: the stamps are the builder's local time.
    setenv("TZ", "CET-1", 1);
    tzset();
    char pattern[] = "/tmp/qem-dos-real-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path scratch = pattern;

    const fs::path manifest = scratch / "release.toml";
    ASSERT_EQ(
        Qempack({"init", (cache / "game").string(), "-o", manifest.string()}, scratch / "init.txt"),
        0);
    std::string text = Slurp(manifest);
    for (const auto& [from, to] :
         {std::pair<std::string, std::string>{"target   = \"host\"", "target   = \"dos\""},
          // Stored: decoding 21 MB takes DOSBox minutes, and packed
          // installs have tests of their own.
          {"compression = \"zstd\"", "compression = \"none\""},
          {"# dos_names = \"shorten\"", "dos_names = \"shorten\""}}) {
        const size_t at = text.find(from);
        ASSERT_NE(at, std::string::npos) << from << "\n" << text;
        text.replace(at, from.size(), to);
    }
    std::ofstream(manifest, std::ios::binary) << text;
    const fs::path installer = scratch / "GAME.EXE";
    ASSERT_EQ(Qempack({"build", "-q", manifest.string(), "-o", installer.string()},
                      scratch / "build.txt"),
              0);
    // The plan names each file's source beside where it is installed.
    ASSERT_EQ(Qempack({"list", "--json", manifest.string()}, scratch / "plan.json"), 0);
    const std::string plan = Slurp(scratch / "plan.json");
    const std::regex file(
        R"re("kind": "file", "name": "[^"]*", "path": "([^"]*)", "size": \d+, "source": "([^"]*)")re");
    std::vector<std::pair<std::string, fs::path>> files;
    for (auto it = std::sregex_iterator(plan.begin(), plan.end(), file);
         it != std::sregex_iterator(); ++it) {
        files.emplace_back((*it)[1], (*it)[2].str());
    }
    ASSERT_EQ(files.size(), 1828u);

    DosMachine dos;
    dos.Copy(installer, "GAME.EXE");
    dos.Keys(Typed("DEST") + Keys{kEnter, kSpace, kDumpStamps, kSpace});
    const DosRun run = dos.Run({"GAME.EXE > OUT.TXT"}, std::chrono::seconds(240));
    ASSERT_EQ(run.exitCodes, (std::vector<int>{0})) << run.Describe() << dos.Read("OUT.TXT");
    EXPECT_FALSE(dos.Exists("TEMPINST.QEM"));

    size_t wrong = 0;
    std::string expectedStamps;
    for (const auto& [path, source] : files) {
        if (Slurp(dos.HostPath("DEST/" + path)) != Slurp(source) && ++wrong <= 10) {
            ADD_FAILURE() << path << " does not hold " << source;
        }
        struct stat st {};
        ASSERT_EQ(stat(source.c_str(), &st), 0) << source;
        for (uint16_t word : {DosWords(st.st_mtime).first, DosWords(st.st_mtime).second}) {
            expectedStamps += static_cast<char>(word & 0xFF);
            expectedStamps += static_cast<char>(word >> 8);
        }
    }
    EXPECT_EQ(wrong, 0u);
    // The files in table order, as the plan lists them, each given its time.
    EXPECT_EQ(dos.Read("STAMPS.BIN"), expectedStamps);
    fs::remove_all(scratch);
}

}  // namespace
}  // namespace dostest
