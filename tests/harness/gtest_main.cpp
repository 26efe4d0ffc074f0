// The main of every test program: GoogleTest's own, plus the skip log.
#include <gtest/gtest.h>

#include "tests/harness/skip_log.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    qemtest::RecordSkips();
    return RUN_ALL_TESTS();
}
