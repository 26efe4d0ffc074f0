// Byte layout of the package block: the build settings and file table of one
// release, linked into the installer as constant data (symbol
// qem_package_data) by the package builder. All numbers little-endian, all
// texts CP437 short strings (length byte, then the characters, zero-padded
// to the field's capacity). The same layout serves every target, so the
// installer reads it through byte accessors and never through a struct.
#pragma once

#include <stdint.h>

namespace package_format {

// "QEMPKG", 1Ah, then the format: lets the package tools find the block in
// a built installer. The installer itself never looks at it. Format 1 ends
// with the CRC table; format 2 adds the record list behind it. The package
// tools read both, and write 2.
constexpr uint8_t kMagic[8] = {'Q', 'E', 'M', 'P', 'K', 'G', 0x1A, 0x02};
constexpr uint16_t kMagicPrefixBytes = 7;
constexpr uint16_t kFormatAt = 7;
constexpr uint8_t kFormatTableOnly = 1;
constexpr uint8_t kFormatRecords = 2;

constexpr uint16_t kMagicAt = 0;          // 8 bytes
constexpr uint16_t kPayloadOffsetAt = 8;  // int32: length of the program image
constexpr uint16_t kEntryCountAt = 12;    // uint16
constexpr uint16_t kTargetAt = 14;        // uint8: 0 host, 1 dos, 2 windows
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
constexpr uint16_t kEntryKindAt = 88;    // uint8: 1 file, 0 directory, 2 link
constexpr uint16_t kEntryBytes = 89;

// Behind the table: one CRC-32 (IEEE, as zlib computes it) per entry of the
// entry's payload bytes, 0 for a directory. The installer checks the payload
// against them as it separates it; the package tools check built installers.
constexpr uint16_t kChecksumBytes = 4;

constexpr uint8_t kKindDirectory = 0;
constexpr uint8_t kKindFile = 1;
// A symbolic link (host only): its payload bytes are the link's text, parts
// separated by '/', CP437: first any number of ".." steps, then plain
// names, no "." and no empty part; never more steps than the link lies
// directories deep below the destination. Only the host installer makes
// links.
constexpr uint8_t kKindLink = 2;
constexpr uint16_t kLinkTargetCapacity = 255;
constexpr uint8_t kTargetHost = 0;
constexpr uint8_t kTargetDos = 1;
constexpr uint8_t kTargetWindows = 2;

// The header, the file table and the CRC table: the part every format has.
constexpr uint32_t BlockBytes(uint32_t entryCount) {
    return kHeaderBytes + entryCount * (kEntryBytes + kChecksumBytes);
}

// Behind the CRC table (format 2): records, each a 4-character tag, a
// uint32 body length and the body, until a tag of four zero bytes with
// length 0. What a later release adds to the block goes into a record of
// its own, so that the tools can tell what a block holds and pass over
// what they do not know.
constexpr uint32_t kRecordHeaderBytes = 8;
constexpr uint32_t kRecordBodyLengthAt = 4;
constexpr uint32_t RecordsAt(uint32_t entryCount) {
    return BlockBytes(entryCount);
}
// A block never holds more records than this; the installer stops looking
// there, whatever the bytes say.
constexpr uint16_t kMostRecords = 16;
// The tag of the list's end, as RecordAt (installer/package.h) asks for it.
constexpr char kEndTag[5] = {0, 0, 0, 0, 0};

// A number of the block, copied out of it into near memory.
inline uint32_t LittleU32(const uint8_t* bytes) {
    return bytes[0] | (uint32_t{bytes[1]} << 8) | (uint32_t{bytes[2]} << 16) |
           (uint32_t{bytes[3]} << 24);
}

}  // namespace package_format
