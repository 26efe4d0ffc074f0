// Building and reading 80x25 screens in tests.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tools/splash/splash.h"

namespace splash_test {

inline std::vector<uint8_t> Bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

// Rows and columns from 1.
inline uint8_t Glyph(const splash::Screen& s, int row, int column) {
    return s[static_cast<size_t>((row - 1) * splash::kColumns + column - 1) * 2];
}
inline uint8_t Attribute(const splash::Screen& s, int row, int column) {
    return s[static_cast<size_t>((row - 1) * splash::kColumns + column - 1) * 2 + 1];
}
inline void Put(splash::Screen& s, int row, int column, uint8_t glyph, uint8_t attribute) {
    size_t at = static_cast<size_t>((row - 1) * splash::kColumns + column - 1) * 2;
    s[at] = glyph;
    s[at + 1] = attribute;
}

// An all-blank screen, as art that draws nothing gives.
inline splash::Screen Blank(uint8_t attribute = 0x07) {
    splash::Screen s;
    for (size_t i = 0; i < s.size(); i += 2) {
        s[i] = ' ';
        s[i + 1] = attribute;
    }
    return s;
}

// The characters of a row from `column` on, `length` of them.
inline std::string Text(const splash::Screen& s, int row, int column, int length) {
    std::string out;
    for (int c = column; c < column + length; ++c) out += static_cast<char>(Glyph(s, row, c));
    return out;
}

// A test name made of a description: letters and digits, the rest '_'.
inline std::string NameOf(std::string_view what) {
    std::string name;
    for (char c : what) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (plain) {
            name += c;
        } else if (!name.empty() && name.back() != '_') {
            name += '_';
        }
    }
    while (!name.empty() && name.back() == '_') name.pop_back();
    return name;
}

// The scratch directories made so far, removed as the test program ends.
struct ScratchDirs {
    std::vector<std::filesystem::path> made;
    ~ScratchDirs() {
        for (const std::filesystem::path& dir : made) {
            std::error_code ignored;
            std::filesystem::remove_all(dir, ignored);
        }
    }
};
inline ScratchDirs gScratchDirs;

// A fresh directory of the running test's own, so that tests running side
// by side never share one.
inline std::filesystem::path ScratchDir(std::string_view tag) {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string("qem-package-") + std::to_string(getpid()) + "-" +
                       NameOf(std::string(test->test_suite_name()) + "." + test->name()) + "-" +
                       std::string(tag);
    std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) / name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    gScratchDirs.made.push_back(dir);
    return dir;
}

// A SAUCE record for character art of the given width and flags.
inline std::vector<uint8_t> Sauce(uint16_t width, uint8_t flags = 0, uint32_t size = 0) {
    std::vector<uint8_t> record(128, ' ');
    const char id[] = "SAUCE00";
    std::copy(id, id + 7, record.begin());
    for (int i = 0; i < 4; ++i) record[90 + i] = static_cast<uint8_t>(size >> (8 * i));
    record[94] = 1;  // character art
    record[95] = 1;  // ANSI
    record[96] = static_cast<uint8_t>(width);
    record[97] = static_cast<uint8_t>(width >> 8);
    record[98] = 25;
    record[99] = 0;
    record[100] = record[101] = record[102] = record[103] = 0;
    record[104] = 0;  // no comments
    record[105] = flags;
    return record;
}

}  // namespace splash_test
