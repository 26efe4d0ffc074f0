// How a release's payload may be packed, and which target decodes what: the
// host and windows installers decode zstd, the dos installer raw deflate.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/payload_decoder.h"
#include "tools/qempack/release_target.h"

namespace qempack {

enum class Compression : uint8_t {
    kNone = kPackingNone,
    kZstd = kPackingZstd,
    kDeflate = kPackingDeflate,
};

constexpr std::string_view CompressionName(Compression method) {
    switch (method) {
        case Compression::kZstd:
            return "zstd";
        case Compression::kDeflate:
            return "deflate";
        case Compression::kNone:
            break;
    }
    return "none";
}

constexpr std::optional<Compression> CompressionNamed(std::string_view name) {
    if (name == "none") return Compression::kNone;
    if (name == "zstd") return Compression::kZstd;
    if (name == "deflate") return Compression::kDeflate;
    return std::nullopt;
}

constexpr std::optional<Compression> CompressionOfCode(uint8_t code) {
    if (code == kPackingNone) return Compression::kNone;
    if (code == kPackingZstd) return Compression::kZstd;
    if (code == kPackingDeflate) return Compression::kDeflate;
    return std::nullopt;
}

// The method that packs a target's releases smallest: the one it decodes.
constexpr Compression BestCompression(Target target) {
    switch (target) {
        case Target::kDos:
            return Compression::kDeflate;
        case Target::kHost:
        case Target::kWindows:
            break;
    }
    return Compression::kZstd;
}

constexpr bool TargetDecodes(Target target, Compression method) {
    return method == Compression::kNone || method == BestCompression(target);
}

struct LevelRange {
    int least;
    int most;
    int standard;  // without a `level` setting
};

// zstd's levels above 19 need a larger window than the installer decodes
// in; the packer keeps the window capped, so they still pay in match search.
constexpr LevelRange LevelsOf(Compression method) {
    if (method == Compression::kZstd) return LevelRange{1, 22, 19};
    if (method == Compression::kDeflate) return LevelRange{1, 9, 9};
    return LevelRange{0, 0, 0};
}

}  // namespace qempack
