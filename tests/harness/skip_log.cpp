/*
 * Turns gtest's end-of-test events into lines of the skip log. RecordSkips registers a listener;
 * for a skipped test it flattens the message to one line and appends it to the file, which is
 * opened and closed again for each line. An unset or empty QEM_SKIP_LOG turns this off.
 */
#include "tests/harness/skip_log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace qemtest {
namespace {

// One line per skip, "name<TAB>reason", written with one append so that the
// test processes ctest runs side by side never interleave their lines.
void AppendLine(const char* path, const std::string& line) {
    int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    ssize_t written = write(fd, line.data(), line.size());
    (void)written;
    close(fd);
}

// Tabs and line ends would break the log's format, so "no\tX\n" becomes "no X"; a message of
// nothing but blanks comes back empty.
std::string OneLine(std::string text) {
    for (char& c : text) {
        if (c == '\n' || c == '\t' || c == '\r') c = ' ';
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

class SkipRecorder : public testing::EmptyTestEventListener {
    void OnTestEnd(const testing::TestInfo& info) override {
        const char* path = std::getenv("QEM_SKIP_LOG");
        const testing::TestResult* result = info.result();
        if (path == nullptr || *path == '\0' || !result->Skipped()) return;
        std::string reason;
        for (int i = 0; i < result->total_part_count(); ++i) {
            const testing::TestPartResult& part = result->GetTestPartResult(i);
            // With several skipped parts the last one's message is kept.
            if (part.skipped()) reason = OneLine(part.message());
        }
        if (reason.empty()) reason = "no reason given";
        AppendLine(path,
                   std::string(info.test_suite_name()) + "." + info.name() + "\t" + reason + "\n");
    }
};

}  // namespace

void RecordSkips() {
    // The listener list takes ownership, so nothing here deletes it.
    testing::UnitTest::GetInstance()->listeners().Append(new SkipRecorder);
}

}  // namespace qemtest
