#include "tests/installer/installer_fixture.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/files.h"
#include "platform/host/host_console.h"
#include "tests/installer/test_package.h"

// A file that cannot be opened reads as an empty string, just like an empty file.
std::string ReadHostFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void WriteHostFile(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

const std::string& OwnBytes() {
    static const std::string bytes = ReadHostFile("/proc/self/exe");
    return bytes;
}

ShortString Text(const std::string& s) {
    ShortString t;
    AssignText(t, s.c_str());
    return t;
}

std::string Str(const ShortString& t) {
    return std::string(reinterpret_cast<const char*>(t.text), t.length);
}

// Needs an absolute path: "/tmp/a" becomes "C:\tmp\a".
std::string DosName(const fs::path& path) {
    std::string name = "C:" + path.string();
    for (char& c : name) {
        if (c == '/') c = '\\';
    }
    return name;
}

void PushKeys(const std::string& bytes) {
    PushInput(bytes.data(), bytes.size());
}

std::string FailureReport(uint16_t number, Place at) {
    char report[64];
    // A place of 0x00120034 prints as 0012:0034, and number 5 as 005.
    snprintf(report, sizeof report, "Runtime error %03u at %04X:%04X.\n", number, at >> 16,
             at & 0xFFFF);
    return report;
}

void InstallerTest::SetUp() {
    previous_ = fs::current_path();
    std::string pattern = (fs::temp_directory_path() / "qeminst-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    start_ = root_ / "start";
    fs::create_directory(start_);
    fs::current_path(start_);
    // A release of no entries until the test installs its own: the
    // installer takes no block that does not hold together.
    InstallPackage(TestPackage{});
    StartConsoleHeadless();
}

void InstallerTest::TearDown() {
    fs::current_path(previous_);
    std::error_code ignored;
    // A test may have taken away rights on the root, which would stop the removal.
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(root_, ignored);
}

void InstallerTest::CaptureStdout() const {
    int fd = open((root_ / "stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Nothing restores the old descriptor, so this belongs in a child that exits.
    dup2(fd, STDOUT_FILENO);
    close(fd);
}

void WriteArchiveCopy(const std::string& bytes) {
    FileHandle archive;
    BindFile(archive, "TEMPINST.QEM");
    CreateOwn(archive, 1, 0);
    // 5000 bytes go out as 4096 and 904; empty input leaves an empty file.
    for (size_t at = 0; at < bytes.size(); at += 4096) {
        const size_t n = std::min<size_t>(4096, bytes.size() - at);
        WriteBlock(archive, bytes.data() + at, static_cast<uint16_t>(n), 0);
    }
    CloseFile(archive, 0);
}
