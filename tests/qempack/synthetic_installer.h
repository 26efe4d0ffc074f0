// Installers made in memory, without a link: stand-in image bytes around a
// real package block, then the payload. Enough for everything that reads a
// built installer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/qempack/package_block.h"

namespace qempack_test {

struct SyntheticEntry {
    enum Kind { kFile, kDirectory, kWordForm, kLink } kind;
    std::string name;
    std::string content;  // decoded content for word form, a link's text
};

struct SyntheticInstaller {
    std::vector<uint8_t> bytes;
    qempack::PackageBlock block;
    size_t blockAt;
    size_t payloadOffset;
};

// `imageBefore` bytes of stand-in code in front of the block.
SyntheticInstaller MakeInstaller(const std::vector<SyntheticEntry>& entries,
                                 const std::string& imageBefore =
                                     "\x7F"
                                     "ELF stand-in code");

// The word form of `content`: each byte as a little-endian word.
std::string WordForm(const std::string& content);

}  // namespace qempack_test
