/*
 * Saves the text buffer, cursor shape and DAC to a file when the program ends, and reads such a
 * file back. The wrappers call WriteExitState before the platform's own functions, since those do
 * not return. CaptureExitStateTo has to set the path beforehand. Writer and reader share one
 * layout without a header: the text, two cursor bytes, then 768 DAC bytes.
 */
#include "tests/installer/exit_capture.h"

#include <fstream>
#include <iterator>

#include "platform/console.h"
#include "platform/failure.h"
#include "platform/host/host_console.h"
#include "textui/palette.h"

namespace {

std::filesystem::path capturePath;

void WriteExitState() {
    if (capturePath.empty()) return;
    std::string state;
    for (uint16_t i = 0; i < kTextBufferBytes; ++i) state += static_cast<char>(ReadTextBuffer(i));
    state += static_cast<char>(CursorStartLine());
    state += static_cast<char>(CursorEndLine());
    for (uint8_t c : CurrentDac()) state += static_cast<char>(c);
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the process goes.
    std::ofstream(capturePath, std::ios::binary) << state;
}

}  // namespace

// The linker sends the installer's calls here (-Wl,--wrap), and these on to
// the platform's own.
extern "C" {
// These are mangled C++ names that encode the parameter types, so a changed signature needs new
// names here and in the linker options.
[[noreturn]] void __real__Z10EndProgramh(uint8_t code);
[[noreturn]] void __real__Z8FailStoptj(uint16_t number, Place at);

[[noreturn]] void __wrap__Z10EndProgramh(uint8_t code) {
    WriteExitState();
    __real__Z10EndProgramh(code);
}

[[noreturn]] void __wrap__Z8FailStoptj(uint16_t number, Place at) {
    WriteExitState();
    __real__Z8FailStoptj(number, at);
}
}

void CaptureExitStateTo(const std::filesystem::path& path) {
    capturePath = path;
}

std::array<uint8_t, 768> CurrentDac() {
    std::array<uint8_t, 768> dac{};
    for (int entry = 0; entry < 256; ++entry) {
        ReadDacEntry(static_cast<uint8_t>(entry), dac[entry * 3], dac[entry * 3 + 1],
                     dac[entry * 3 + 2]);
    }
    return dac;
}

ExitState ReadExitState(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ExitState state;
    // A missing file reads as empty and, like one of the wrong size, leaves valid false.
    if (bytes.size() != kTextBufferBytes + 2 + 768) return state;
    state.text = bytes.substr(0, kTextBufferBytes);
    state.cursorStart = static_cast<uint8_t>(bytes[kTextBufferBytes]);
    state.cursorEnd = static_cast<uint8_t>(bytes[kTextBufferBytes + 1]);
    for (int i = 0; i < 768; ++i)
        state.dac[i] = static_cast<uint8_t>(bytes[kTextBufferBytes + 2 + i]);
    state.valid = true;
    return state;
}
