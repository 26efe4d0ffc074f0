// Shared helpers of the file-service tests: a scratch directory that is
// current while a test runs, host-side file helpers that bypass the code
// under test, and a child process to watch fail-stop calls end.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/short_string.h"

ShortString Dos(const std::string& text);
std::string Text(const ShortString& text);

// The DOS spelling of an absolute host path: "C:" and the path with "\".
std::string DosFormOfHost(const std::string& hostPath);

void WriteHostFile(const std::string& path, const std::string& content);
std::string ReadHostFile(const std::string& path);
bool HostEntryExists(const std::string& path);  // without following a link

// A fresh directory under /tmp, current for the test's length.
class ScratchDirTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
    std::string scratch_;  // absolute host path
    std::string previous_;
};

struct ChildOutcome {
    int exitCode;  // -1 when the child died of a signal
    int signal;
    std::string output;  // what it wrote to standard output
};

// Runs `body` in a child process with its standard output captured; the
// child ends with exit code 0 if the body returns.
ChildOutcome RunInChild(const std::function<void()>& body);

// Drops root's privileges in a child, so that permission checks apply.
void BecomeUnprivileged();
