/*
 * Builds an installer image in memory together with the block that describes it. The bytes are
 * imageBefore, the encoded block, a short filler and then the contents of the entries back to
 * back. Entries are collected first because the block's length, and so the payload's position,
 * depends on them. The result carries the block and both positions beside the bytes, so a test can
 * check a reader against them.
 */
#include "tests/qempack/synthetic_installer.h"

#include <zlib.h>

namespace qempack_test {

namespace pf = package_format;

// Puts a zero byte after each input byte, doubling the length: "AB" becomes 41 00 42 00.
std::string WordForm(const std::string& content) {
    std::string words;
    for (char c : content) {
        words += c;
        words += '\0';
    }
    return words;
}

SyntheticInstaller MakeInstaller(const std::vector<SyntheticEntry>& entries,
                                 const std::string& imageBefore) {
    SyntheticInstaller made{};
    qempack::PackageBlock& block = made.block;
    block.target = pf::kTargetHost;
    block.storedReleaser = qempack::StoredReleaser("TESTERS");
    block.date = "28-02-98";
    block.time = "02:20";
    block.viewer = "\\VIEW.EXE";
    for (size_t i = 0; i < block.screen.size(); i += 2) {
        block.screen[i] = ' ';
        block.screen[i + 1] = 0x0F;
    }
    std::string payload;
    for (const SyntheticEntry& entry : entries) {
        if (entry.kind == SyntheticEntry::kDirectory) {
            // A directory adds nothing to the payload, so its numeric fields stay zero.
            block.entries.push_back({entry.name, 0, 0, pf::kKindDirectory, 0});
            continue;
        }
        // Size and checksum describe the stored form: a word-form entry with content "abc" is
        // recorded with size 6.
        const std::string stored =
            entry.kind == SyntheticEntry::kWordForm ? WordForm(entry.content) : entry.content;
        const uLong crc = crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(stored.data()),
                                static_cast<uInt>(stored.size()));
        // The offset counts from the start of the payload and is taken before this entry is
        // appended: contents of 10 and 4 bytes get offsets 0 and 10.
        block.entries.push_back(
            {entry.name, static_cast<int32_t>(payload.size()), static_cast<int32_t>(stored.size()),
             entry.kind == SyntheticEntry::kLink ? pf::kKindLink : pf::kKindFile,
             static_cast<uint32_t>(crc)});
        payload += stored;
    }
    const std::string after = "more stand-in code";
    made.blockAt = imageBefore.size();
    // The offset is a fixed-size field: the block's length does not depend on it.
    made.payloadOffset = imageBefore.size() + qempack::EncodeBlock(block).size() + after.size();
    block.payloadOffset = static_cast<int32_t>(made.payloadOffset);
    // Encoded again because the first pass, used only for its length, did not yet contain the
    // payload offset.
    const std::vector<uint8_t> encoded = qempack::EncodeBlock(block);
    made.bytes.assign(imageBefore.begin(), imageBefore.end());
    made.bytes.insert(made.bytes.end(), encoded.begin(), encoded.end());
    made.bytes.insert(made.bytes.end(), after.begin(), after.end());
    made.bytes.insert(made.bytes.end(), payload.begin(), payload.end());
    return made;
}

}  // namespace qempack_test
