/*
 * Converts between host and DOS strings, reads and writes host files directly, and runs code in a
 * captured child process. SetUp remembers the current directory and enters a new scratch one;
 * TearDown goes back before deleting it. RunInChild forks, collects the child's output through a
 * pipe and then its exit status.
 */
#include "tests/files/files_fixture.h"

#include <fcntl.h>
#include <ftw.h>
#include <grp.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

ShortString Dos(const std::string& text) {
    ShortString s;
    // The length is a single byte, so longer text is cut to 255 characters instead of wrapping.
    s.length = static_cast<uint8_t>(text.size() > 255 ? 255 : text.size());
    for (size_t i = 0; i < s.length; ++i) s.text[i] = static_cast<uint8_t>(text[i]);
    return s;
}

std::string Text(const ShortString& text) {
    return std::string(reinterpret_cast<const char*>(text.text), text.length);
}

std::string DosFormOfHost(const std::string& hostPath) {
    std::string dos = "C:" + hostPath;
    for (char& c : dos) {
        if (c == '/') c = '\\';
    }
    return dos;
}

void WriteHostFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    ASSERT_TRUE(out.good()) << path;
}

std::string ReadHostFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

bool HostEntryExists(const std::string& path) {
    struct stat status;
    return lstat(path.c_str(), &status) == 0;
}

namespace {

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
    // Entries made read-only or unsearchable by a test must still go.
    chmod(path, 0700);
    return remove(path);
}

}  // namespace

void ScratchDirTest::SetUp() {
    char current[4096];
    ASSERT_NE(getcwd(current, sizeof current), nullptr);
    previous_ = current;
    char pattern[] = "/tmp/qem-files-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    scratch_ = pattern;
    chmod(pattern, 0777);  // reachable for the unprivileged children too
    ASSERT_EQ(chdir(pattern), 0);
}

void ScratchDirTest::TearDown() {
    ASSERT_EQ(chdir(previous_.c_str()), 0);
    // FTW_DEPTH visits a directory's entries before the directory, which must be empty to be
    // removed; FTW_PHYS keeps the walk from following links out of the scratch tree.
    nftw(scratch_.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

ChildOutcome RunInChild(const std::function<void()>& body) {
    int pipeFds[2];
    EXPECT_EQ(pipe(pipeFds), 0);
    // Text still buffered at the fork would be copied into the child and could turn up in the
    // captured output.
    fflush(stdout);
    pid_t child = fork();
    if (child == 0) {
        close(pipeFds[0]);
        dup2(pipeFds[1], STDOUT_FILENO);
        close(pipeFds[1]);
        alarm(30);  // a child that hangs must not hang the tests
        body();
        _exit(0);
    }
    // While the parent holds a write end, the read loop would never see the end of the output.
    close(pipeFds[1]);
    ChildOutcome outcome{-1, 0, ""};
    char buffer[512];
    ssize_t n;
    // Reading comes before waitpid: a child blocked on a full pipe would never exit.
    while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) {
        outcome.output.append(buffer, static_cast<size_t>(n));
    }
    close(pipeFds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFEXITED(status)) outcome.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
    return outcome;
}

void BecomeUnprivileged() {
    if (geteuid() != 0) return;
    // The user id goes last, since without root the groups could no longer be changed.
    if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
        setresuid(65534, 65534, 65534) != 0) {
        _exit(99);
    }
}
