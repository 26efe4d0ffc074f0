#include "tests/windows/console_buffer.h"

#include <stdio.h>

#include <sstream>

#include "platform/terminal/cp437.h"

namespace wintest {

namespace {

// Digits only, without prefix or padding. Eight bytes are ample for the 16-bit fields of a
// ConsoleKey.
std::string Hex(unsigned value) {
    char text[8];
    snprintf(text, sizeof text, "%x", value);
    return text;
}

// Takes the header already read and consumes up to 25 further lines from the shared stream. On
// false the screen may be half filled and must be dropped.
bool ReadScreen(std::istringstream& lines, const std::string& head, ConsoleScreen& screen) {
    int visible = 0;
    if (sscanf(head.c_str(), "screen %d %d %d %d %d", &screen.bufferColumns, &screen.bufferRows,
               &screen.cursorColumn, &screen.cursorRow, &visible) != 5) {
        return false;
    }
    // The report counts the cursor from 0, ConsoleScreen from 1.
    ++screen.cursorColumn;
    ++screen.cursorRow;
    screen.cursorVisible = visible != 0;
    for (int row = 0; row < 25; ++row) {
        std::string line;
        // A cell takes six hex digits, four for the character and two for the attribute: "004107"
        // is 'A' in colour 7. Longer lines pass, so a trailing carriage return does no harm.
        if (!std::getline(lines, line) || line.size() < 80 * 6) return false;
        for (int col = 0; col < 80; ++col) {
            unsigned unit = 0, attribute = 0;
            if (sscanf(line.substr(col * 6, 6).c_str(), "%4x%2x", &unit, &attribute) != 2) {
                return false;
            }
            int c = Cp437FromGlyph(unit);
            size_t at = static_cast<size_t>((row * 80 + col) * 2);
            // A negative result means that CP437 has no such glyph.
            screen.cells[at] = static_cast<uint8_t>(c < 0 ? '?' : c);
            screen.cells[at + 1] = static_cast<uint8_t>(attribute);
        }
    }
    return true;
}

}  // namespace

ConsoleScript& ConsoleScript::Wait(const std::string& text) {
    text_ += "wait " + text + "\n";
    return *this;
}
ConsoleScript& ConsoleScript::Gone(const std::string& text) {
    text_ += "gone " + text + "\n";
    return *this;
}
ConsoleScript& ConsoleScript::Settle() {
    text_ += "settle\n";
    return *this;
}
ConsoleScript& ConsoleScript::Key(const ConsoleKey& key) {
    text_ += "key " + Hex(key.virtualKey) + " " + Hex(key.scanCode) + " " + Hex(key.character) +
             (key.enhanced ? " ENHANCED" : "") + "\n";
    return *this;
}
ConsoleScript& ConsoleScript::Type(const std::string& text) {
    text_ += "type " + text + "\n";
    return *this;
}
ConsoleScript& ConsoleScript::CtrlC() {
    text_ += "ctrlc\n";
    return *this;
}
ConsoleScript& ConsoleScript::CtrlBreak() {
    text_ += "ctrlbreak\n";
    return *this;
}
ConsoleScript& ConsoleScript::Resize(int columns, int rows) {
    text_ += "resize " + std::to_string(columns) + " " + std::to_string(rows) + "\n";
    return *this;
}
ConsoleScript& ConsoleScript::Sleep(int millis) {
    text_ += "sleep " + std::to_string(millis) + "\n";
    return *this;
}
ConsoleScript& ConsoleScript::Screen() {
    text_ += "screen\n";
    return *this;
}
ConsoleScript& ConsoleScript::Hold() {
    text_ += "hold\n";
    return *this;
}
ConsoleScript& ConsoleScript::Mark(const fs::path& file) {
    text_ += "mark " + WineMachine::WindowsPath(file) + "\n";
    return *this;
}
ConsoleScript& ConsoleScript::Await(const fs::path& file) {
    text_ += "await " + WineMachine::WindowsPath(file) + "\n";
    return *this;
}
ConsoleScript& ConsoleScript::End() {
    text_ += "end\n";
    return *this;
}

std::string ConsoleScreen::Row(int row) const {
    std::string text;
    for (int col = 0; col < 80; ++col) text += static_cast<char>(cells[((row - 1) * 80 + col) * 2]);
    return text;
}

uint8_t ConsoleScreen::Attribute(int column, int row) const {
    return cells[((row - 1) * 80 + (column - 1)) * 2 + 1];
}

// Rows are searched one at a time, so text that wraps onto the next row is not found.
bool ConsoleScreen::Shows(const std::string& text) const {
    for (int row = 1; row <= 25; ++row) {
        if (Row(row).find(text) != std::string::npos) return true;
    }
    return false;
}

std::string ConsoleScreen::Describe() const {
    std::string text = "buffer " + std::to_string(bufferColumns) + "x" +
                       std::to_string(bufferRows) + ", cursor " + std::to_string(cursorColumn) +
                       "," + std::to_string(cursorRow) + (cursorVisible ? "" : " hidden") + "\n";
    for (int row = 1; row <= 25; ++row) text += "|" + Row(row) + "|\n";
    return text;
}

std::string ConsoleScreen::DifferencesFrom(const uint8_t* textBuffer) const {
    std::string differences;
    int count = 0;
    for (size_t at = 0; at < cells.size(); at += 2) {
        const uint8_t glyph = textBuffer[at] == 0 ? 0x20 : textBuffer[at];
        // Only the expected side loses bit 7. A console cell that has it set counts as a
        // difference.
        const uint8_t attribute = textBuffer[at + 1] & 0x7F;
        const uint8_t shownGlyph = cells[at] == 0 ? 0x20 : cells[at];
        const uint8_t shownAttribute = cells[at + 1];
        if (shownGlyph == glyph && shownAttribute == attribute) continue;
        // Counting goes on after ten so that the closing line can tell how many were left out.
        if (++count <= 10) {
            // Offset 164 gives row 164 / 160 + 1 = 2 and column 82 % 80 + 1 = 3.
            differences += "row " + std::to_string(at / 160 + 1) + ", column " +
                           std::to_string(at / 2 % 80 + 1) + ": " + std::to_string(shownGlyph) +
                           "/" + std::to_string(shownAttribute) + " for " + std::to_string(glyph) +
                           "/" + std::to_string(attribute) + "\n";
        }
    }
    if (count > 10) differences += std::to_string(count - 10) + " more\n";
    return differences;
}

std::string ConsoleRun::Describe() const {
    std::string text = "exit code " + std::to_string(exitCode) + "\n";
    for (const std::string& failure : failures) text += failure + "\n";
    // Only the last screen is printed, to keep a failure message readable.
    if (!screens.empty()) text += "last screen:\n" + screens.back().Describe();
    text += "harness: " + harness.Describe();
    return text;
}

ConsoleRun RunInConsole(WineMachine& wine, const std::vector<std::string>& argv,
                        const ConsoleScript& script, RunOptions options) {
    std::vector<std::string> command = {WindowsProgram("console_harness.exe").string()};
    // Wine quotes the words into a command line, and the harness hands what
    // follows its own name to the program as it is.
    for (size_t i = 0; i < argv.size(); ++i) {
        command.push_back(i == 0 ? WineMachine::WindowsPath(argv[0]) : argv[i]);
    }
    // Replaces any input the caller put into the options; they are a copy, so the caller's own
    // stay unchanged.
    options.input = script.Text();
    ConsoleRun run;
    run.harness = wine.Run(command, options);
    // This is the harness's exit code. The program's own arrives in an "exit" line and stays -1
    // without one.
    run.scriptDone = run.harness.exitCode == 0;
    std::istringstream lines(run.harness.out);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("screen ", 0) == 0) {
            ConsoleScreen screen;
            // A malformed screen is left out, and reading resumes after the lines it consumed.
            if (ReadScreen(lines, line, screen)) run.screens.push_back(screen);
        } else if (line.rfind("exit ", 0) == 0) {
            run.exitCode = std::stoi(line.substr(5));
        } else if (line.rfind("failed ", 0) == 0) {
            run.failures.push_back(line);
        } else {
            run.output += line + "\n";
        }
    }
    return run;
}

}  // namespace wintest
