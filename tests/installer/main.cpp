// The installer's test program. It also serves as the information viewer
// that the main sequence runs at the end: started with the marker variable
// set, it notes how it was started and ends with a code the installer must
// not care about.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tests/harness/skip_log.h"

int main(int argc, char** argv) {
    if (const char* mark = std::getenv("QEM_TEST_VIEWER_MARK")) {
        std::ofstream(mark) << "arguments " << argc - 1 << "\n"
                            << "directory " << std::filesystem::current_path().string() << "\n";
        return 7;
    }
    ::testing::InitGoogleTest(&argc, argv);
    qemtest::RecordSkips();
    return RUN_ALL_TESTS();
}
