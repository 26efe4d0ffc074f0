// The installer's test program. It also serves as the information viewer
// that the main sequence runs at the end: started with the marker variable
// set, it notes how it was started and ends with a code the installer must
// not care about, and what it was given: its arguments, its directory and
// the descriptors it inherited.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tests/harness/skip_log.h"

int main(int argc, char** argv) {
    if (const char* mark = std::getenv("QEM_TEST_VIEWER_MARK")) {
        // Before anything here opens a file: what it was given beyond
        // standard input, output and error.
        int inherited = 0;
        for (int fd = 3; fd < 1024; ++fd) inherited += fcntl(fd, F_GETFD) >= 0;
        std::ofstream(mark) << "arguments " << argc - 1 << "\n"
                            << "directory " << std::filesystem::current_path().string() << "\n"
                            << "descriptors " << inherited << "\n";
        return 7;
    }
    ::testing::InitGoogleTest(&argc, argv);
    qemtest::RecordSkips();
    return RUN_ALL_TESTS();
}
