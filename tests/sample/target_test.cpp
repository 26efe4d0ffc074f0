// The sample installer as a script runs it: --target from plain pipes,
// with no terminal anywhere, installs what the screen installs.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/sample/sample_run.h"

namespace sample_test {
namespace {

struct Outcome {
    int exitCode;
    std::string out, err;
};

// In a session of its own, so that it has no terminal to open.
Outcome RunPiped(const fs::path& cwd, const std::vector<std::string>& args) {
    ScratchFolder logs;
    const std::string outPath = (logs / "out").string(), errPath = (logs / "err").string();
    const pid_t pid = fork();
    if (pid == 0) {
        setsid();
        dup2(open("/dev/null", O_RDONLY), 0);
        dup2(open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
        dup2(open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
        if (chdir(cwd.c_str()) != 0) _exit(126);
        std::vector<char*> argv = {const_cast<char*>(Sample().installer.c_str())};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), ReadFile(outPath),
            ReadFile(errPath)};
}

TEST(SampleTarget, InstallsTheSampleFromAPipe) {
    ScratchFolder scratch;
    const fs::path start = scratch.Make("start");
    const Outcome run = RunPiped(start, {"--target", "DEST", "--verbose"});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ(run.out, "");
    std::string expectedLines = "releaser: " + Sample().releaser + ", date: " + Sample().date +
                                ", time: " + Sample().time + "\n";
    std::vector<std::string> expectedTree = {"DEST/"};
    for (const std::string& name : Sample().names) {
        expectedLines += name + "\n";
        expectedTree.push_back("DEST/" + name);
    }
    EXPECT_EQ(run.err, expectedLines);
    std::sort(expectedTree.begin(), expectedTree.end());
    EXPECT_EQ(ListTree(start), expectedTree) << "the archive copy went, nothing else is left";
    for (size_t i = 0; i < Sample().names.size(); ++i) {
        EXPECT_TRUE(ReadFile(start / "DEST" / Sample().names[i]) == ReadFile(Sample().sources[i]))
            << Sample().names[i];
    }
}

// Without a terminal and without --target the installer cannot show its
// screen: the report stays what it was, and the line after it says what
// to do instead.
TEST(SampleTarget, WithoutATerminalTheWordsSuggestTarget) {
    ScratchFolder scratch;
    const fs::path start = scratch.Make("start");
    const Outcome run = RunPiped(start, {});
    EXPECT_EQ(run.exitCode, 152);
    EXPECT_EQ(run.out, "Runtime error 152 at 00F0:0003.\n");
    EXPECT_NE(run.err.find("installer: there is no terminal"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("--target DIR"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace sample_test
