// What the tests of the windows file services share: the probe program
// (programs/files_probe.cpp) run under Wine on commands, the failure report
// it ends with, and host files read and written whole.
#pragma once

#include <stdio.h>

#include <fstream>
#include <sstream>
#include <string>

#include "tests/windows/wine_machine.h"

namespace wintest {

inline std::string Slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void Put(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Runs the probe in `cwd` (the machine's scratch folder when empty) with
// one command a line.
inline WineRun Probe(WineMachine& wine, const std::string& commands, const fs::path& cwd = {}) {
    return wine.Run({WindowsProgram("files_probe.exe").string()}, {.cwd = cwd, .input = commands});
}

// The failure report for the probe's command on `line`.
inline std::string Report(int number, int line) {
    char text[64];
    snprintf(text, sizeof text, "Runtime error %03d at 0099:%04X.\r\n", number, line);
    return text;
}

}  // namespace wintest
