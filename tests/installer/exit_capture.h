// What the screen held when the program ended: the test program is linked
// with EndProgram and FailStop wrapped, so that a death test's child writes
// its final state to a file before it goes.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

struct ExitState {
    std::string text;  // the 4000-byte text buffer
    uint8_t cursorStart = 0, cursorEnd = 0;
    std::array<uint8_t, 768> dac{};
    bool valid = false;

    uint8_t Char(int column, int row) const {
        return static_cast<uint8_t>(text[((row - 1) * 80 + column - 1) * 2]);
    }
    uint8_t Attr(int column, int row) const {
        return static_cast<uint8_t>(text[((row - 1) * 80 + column - 1) * 2 + 1]);
    }
};

// Where the next exit writes its state; empty: nowhere.
void CaptureExitStateTo(const std::filesystem::path& path);
ExitState ReadExitState(const std::filesystem::path& path);
// The DAC as it stands now.
std::array<uint8_t, 768> CurrentDac();
