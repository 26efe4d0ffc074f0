// The two builds an installer can be made for.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "installer/package_format.h"

namespace qempack {

enum class Target : uint8_t {
    kHost = package_format::kTargetHost,
    kDos = package_format::kTargetDos,
};

constexpr std::string_view TargetName(Target target) {
    return target == Target::kDos ? "dos" : "host";
}

constexpr std::optional<Target> TargetNamed(std::string_view name) {
    if (name == "host") return Target::kHost;
    if (name == "dos") return Target::kDos;
    return std::nullopt;
}

constexpr std::optional<Target> TargetOfCode(uint8_t code) {
    if (code == package_format::kTargetHost) return Target::kHost;
    if (code == package_format::kTargetDos) return Target::kDos;
    return std::nullopt;
}

}  // namespace qempack
