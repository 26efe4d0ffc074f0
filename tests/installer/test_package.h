// Builds the package block that the installer reads, in memory, per test:
// the test program defines qem_package_data itself (writable) instead of
// linking a release's block.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct TestEntry {
    std::string name;
    uint8_t kind;  // 1 file, 0 directory, others as a package may hold them
    int32_t size;  // payload bytes; not read for a directory
};

struct TestPackage {
    int32_t payloadOffset = 0;
    std::vector<TestEntry> entries;
    std::string releaser = "TESTERS";  // plain; stored raised by one, padded to 10
    std::string date = "28-02-98";
    std::string time = "02:20";
    std::string viewer = "\\QEM-INFO.EXE";
    // The payload as the installer will find it: each entry's CRC is taken
    // of its bytes there, so that the installer's check passes.
    std::string payload;
};

// Writes the block; the background screen is a recognisable pattern (see
// BackgroundCell). Entry offsets are the running sums of the file sizes.
void InstallPackage(const TestPackage& package);

// The background screen cell (character, attribute) at 0-based index i.
inline uint8_t BackgroundChar(int i) {
    return static_cast<uint8_t>(0xB0 + i % 3);
}
inline uint8_t BackgroundAttr(int i) {
    return static_cast<uint8_t>(1 + i % 7);
}
