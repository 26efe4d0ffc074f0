// What the installer's tests share: a fresh start directory per test (made
// current, removed afterwards), a headless console, keys, files, and DOS
// names for host paths.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/place.h"
#include "platform/short_string.h"

namespace fs = std::filesystem;

std::string ReadHostFile(const fs::path& path);
void WriteHostFile(const fs::path& path, const std::string& bytes);
// The running test program's bytes, read once.
const std::string& OwnBytes();

ShortString Text(const std::string& s);
std::string Str(const ShortString& t);
// A host path as the installer names it: drive C: is the host's root.
std::string DosName(const fs::path& path);

void PushKeys(const std::string& bytes);

// Writes the archive copy into the current directory as payload separation
// makes it, the installer's own, so that the extraction accepts it.
void WriteArchiveCopy(const std::string& bytes);

// The failure report as it appears on standard output.
std::string FailureReport(uint16_t number, Place at);

class InstallerTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Standard output of a death test's child goes here, so that the
    // failure report can be read after it has ended.
    void CaptureStdout() const;
    std::string CapturedStdout() const { return ReadHostFile(root_ / "stdout.txt"); }

    fs::path root_;   // holds the start directory and nothing of the installer's
    fs::path start_;  // current directory while the test runs

  private:
    fs::path previous_;
};
