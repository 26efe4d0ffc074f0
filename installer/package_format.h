// Byte layout of the package block: the build settings and file table of one
// release, linked into the installer as constant data (symbol
// qem_package_data) by the package builder. All numbers little-endian, all
// texts CP437 short strings (length byte, then the characters, zero-padded
// to the field's capacity). The same layout serves every target, so the
// installer reads it through byte accessors and never through a struct.
#pragma once

#include <stdint.h>

namespace package_format {

// "QEMPKG", 1Ah, format version 1: lets the package tools find the block in
// a built installer. The installer itself never looks at it.
constexpr uint8_t kMagic[8] = {'Q', 'E', 'M', 'P', 'K', 'G', 0x1A, 0x01};

constexpr uint16_t kMagicAt = 0;          // 8 bytes
constexpr uint16_t kPayloadOffsetAt = 8;  // int32: length of the program image
constexpr uint16_t kEntryCountAt = 12;    // uint16
constexpr uint16_t kTargetAt = 14;        // uint8: 0 host, 1 dos
constexpr uint16_t kReleaserAt = 15;      // short string, capacity 10
constexpr uint16_t kReleaserCapacity = 10;
constexpr uint16_t kDateAt = 26;  // short string, capacity 15
constexpr uint16_t kTimeAt = 42;  // short string, capacity 15
constexpr uint16_t kDateTimeCapacity = 15;
constexpr uint16_t kViewerAt = 58;  // short string, capacity 79
constexpr uint16_t kViewerCapacity = 79;
constexpr uint16_t kScreenAt = 138;  // 4000 bytes
constexpr uint16_t kHeaderBytes = 4138;

// The file table follows the header: one record per package entry.
constexpr uint16_t kEntryNameAt = 0;  // short string, capacity 79
constexpr uint16_t kNameCapacity = 79;
constexpr uint16_t kEntryOffsetAt = 80;  // int32
constexpr uint16_t kEntrySizeAt = 84;    // int32
constexpr uint16_t kEntryKindAt = 88;    // uint8: 1 file, 0 directory
constexpr uint16_t kEntryBytes = 89;

// Behind the table: one CRC-32 (IEEE, as zlib computes it) per entry of the
// entry's payload bytes, 0 for a directory. The installer checks the payload
// against them as it separates it; the package tools check built installers.
constexpr uint16_t kChecksumBytes = 4;

constexpr uint8_t kKindDirectory = 0;
constexpr uint8_t kKindFile = 1;
constexpr uint8_t kTargetHost = 0;
constexpr uint8_t kTargetDos = 1;

constexpr uint32_t BlockBytes(uint32_t entryCount) {
    return kHeaderBytes + entryCount * (kEntryBytes + kChecksumBytes);
}

}  // namespace package_format
