// Tests that skip as a test on a machine without what it needs would, and as
// a test that skips by its own choice.
#include <gtest/gtest.h>

#include "tests/harness/skip_log.h"

TEST(Skipping, Runs) {
    SUCCEED();
}

TEST(Skipping, WantsMountNamespaces) {
    GTEST_SKIP() << "cannot make a mount namespace";
}

TEST(Skipping, WantsMountNamespacesToo) {
    GTEST_SKIP() << "cannot make a mount namespace";
}

TEST(Skipping, ByChoice) {
    QEM_SKIP_OPTIONAL() << "replaying one seed";
}
