#include "tests/dos/host_installer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>

#include "installer/package_format.h"
#include "platform/checksum.h"
#include "platform/console.h"
#include "platform/failure.h"

namespace pf = package_format;

// Writable, so that a test can put any release's block here.
extern "C" uint8_t qem_package_data[65536];
uint8_t qem_package_data[65536];
// Its end, as a release's link sets it: the whole array is the block.
asm(".globl qem_package_end\n.set qem_package_end, qem_package_data + 65536\n");

namespace dostest {

namespace {

// While this is empty, SaveScreen does nothing.
std::filesystem::path screenPath;

void SaveScreen() {
    if (screenPath.empty()) return;
    std::string cells;
    for (uint16_t i = 0; i < kTextBufferBytes; ++i) cells += static_cast<char>(ReadTextBuffer(i));
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the program ends.
    std::ofstream(screenPath, std::ios::binary) << cells;
}

}  // namespace

// Each check comes before the read or copy that depends on it, and a false return leaves the
// current block untouched.
bool UsePackageBlockOf(const std::string& installer) {
    size_t at = installer.find(std::string(reinterpret_cast<const char*>(pf::kMagic), 8));
    if (at == std::string::npos || at + pf::kHeaderBytes > installer.size()) return false;
    auto byte = [&](size_t i) { return static_cast<uint8_t>(installer[at + i]); };
    uint32_t entries = byte(pf::kEntryCountAt) | byte(pf::kEntryCountAt + 1) << 8;
    size_t bytes = pf::BlockBytes(entries);
    if (bytes > sizeof qem_package_data || at + bytes > installer.size()) return false;
    // The records behind the table come along: whatever follows the block
    // in the image is never read.
    bytes = std::min(sizeof qem_package_data, installer.size() - at);
    std::memcpy(qem_package_data, installer.data() + at, bytes);
    return true;
}

void UseOwnBytesAsPayload() {
    std::ifstream in("/proc/self/exe", std::ios::binary);
    const std::string own((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto u32 = [](uint32_t at) {
        return static_cast<uint32_t>(qem_package_data[at] | qem_package_data[at + 1] << 8 |
                                     qem_package_data[at + 2] << 16 |
                                     static_cast<uint32_t>(qem_package_data[at + 3]) << 24);
    };
    const uint32_t entries = qem_package_data[pf::kEntryCountAt] |
                             static_cast<uint32_t>(qem_package_data[pf::kEntryCountAt + 1]) << 8;
    uint32_t length = 0;
    for (uint32_t e = 0; e < entries; ++e) {
        const uint32_t at = pf::kHeaderBytes + e * pf::kEntryBytes;
        if (qem_package_data[at + pf::kEntryKindAt] != pf::kKindDirectory) {
            length += u32(at + pf::kEntrySizeAt);
        }
    }
    // The payloads take the tail of the program, which must be at least as long as they are
    // together. With 1,000,000 bytes and entries of 300 and 200, the offset is 999,500 and the
    // second entry starts at 999,800.
    const uint32_t offset = static_cast<uint32_t>(own.size()) - length;
    for (int i = 0; i < 4; ++i) {
        qem_package_data[pf::kPayloadOffsetAt + i] = static_cast<uint8_t>(offset >> (8 * i));
    }
    uint32_t from = offset;
    for (uint32_t e = 0; e < entries; ++e) {
        const uint32_t at = pf::kHeaderBytes + e * pf::kEntryBytes;
        // A directory has no payload, so its checksum stays at the start value.
        uint32_t crc = kCrcStart;
        if (qem_package_data[at + pf::kEntryKindAt] != pf::kKindDirectory) {
            for (uint32_t left = u32(at + pf::kEntrySizeAt); left > 0;) {
                // The length passed on is 16 bits wide, so large entries go in pieces with the CRC
                // carried along: 70000 bytes as 32768, 32768 and 4464.
                const uint16_t n = static_cast<uint16_t>(left < 32768 ? left : 32768);
                crc = UpdateCrc(crc, reinterpret_cast<const uint8_t*>(own.data() + from), n);
                from += n;
                left -= n;
            }
        }
        const uint32_t crcAt =
            pf::kHeaderBytes + entries * pf::kEntryBytes + e * pf::kChecksumBytes;
        for (int i = 0; i < 4; ++i) {
            qem_package_data[crcAt + i] = static_cast<uint8_t>(crc >> (8 * i));
        }
    }
}

void SaveScreenAtExitTo(const std::filesystem::path& path) {
    screenPath = path;
}

}  // namespace dostest

// The linker sends the installer's calls here (-Wl,--wrap), and these on to
// the platform's own.
extern "C" {
// --wrap works on symbol names, so these spell out the mangled EndProgram(unsigned char) and
// FailStop(unsigned short, unsigned int). If a parameter type changes, the names here and in the
// linker option must change with it.
[[noreturn]] void __real__Z10EndProgramh(uint8_t code);
[[noreturn]] void __real__Z8FailStoptj(uint16_t number, Place at);

[[noreturn]] void __wrap__Z10EndProgramh(uint8_t code) {
    // The screen is saved first because the real function does not return.
    dostest::SaveScreen();
    __real__Z10EndProgramh(code);
}

[[noreturn]] void __wrap__Z8FailStoptj(uint16_t number, Place at) {
    dostest::SaveScreen();
    __real__Z8FailStoptj(number, at);
}
}
