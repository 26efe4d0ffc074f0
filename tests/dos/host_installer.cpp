#include "tests/dos/host_installer.h"

#include <cstdint>
#include <cstring>
#include <fstream>

#include "installer/package_format.h"
#include "platform/console.h"
#include "platform/failure.h"

namespace pf = package_format;

// Writable, so that a test can put any release's block here.
extern "C" uint8_t qem_package_data[65536];
uint8_t qem_package_data[65536];

namespace dostest {

namespace {

std::filesystem::path screenPath;

void SaveScreen() {
    if (screenPath.empty()) return;
    std::string cells;
    for (uint16_t i = 0; i < kTextBufferBytes; ++i) cells += static_cast<char>(ReadTextBuffer(i));
    std::ofstream(screenPath, std::ios::binary) << cells;
}

}  // namespace

bool UsePackageBlockOf(const std::string& installer) {
    size_t at = installer.find(std::string(reinterpret_cast<const char*>(pf::kMagic), 8));
    if (at == std::string::npos || at + pf::kHeaderBytes > installer.size()) return false;
    auto byte = [&](size_t i) { return static_cast<uint8_t>(installer[at + i]); };
    uint32_t entries = byte(pf::kEntryCountAt) | byte(pf::kEntryCountAt + 1) << 8;
    size_t bytes = pf::BlockBytes(entries);
    if (bytes > sizeof qem_package_data || at + bytes > installer.size()) return false;
    std::memcpy(qem_package_data, installer.data() + at, bytes);
    return true;
}

void SaveScreenAtExitTo(const std::filesystem::path& path) {
    screenPath = path;
}

}  // namespace dostest

// The linker sends the installer's calls here (-Wl,--wrap), and these on to
// the platform's own.
extern "C" {
[[noreturn]] void __real__Z10EndProgramh(uint8_t code);
[[noreturn]] void __real__Z8FailStoptj(uint16_t number, Place at);

[[noreturn]] void __wrap__Z10EndProgramh(uint8_t code) {
    dostest::SaveScreen();
    __real__Z10EndProgramh(code);
}

[[noreturn]] void __wrap__Z8FailStoptj(uint16_t number, Place at) {
    dostest::SaveScreen();
    __real__Z8FailStoptj(number, at);
}
}
