// The builds an installer can be made for.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "installer/package_format.h"

namespace qempack {

enum class Target : uint8_t {
    kHost = package_format::kTargetHost,
    kDos = package_format::kTargetDos,
    kWindows = package_format::kTargetWindows,
};

constexpr std::string_view TargetName(Target target) {
    switch (target) {
        case Target::kDos:
            return "dos";
        case Target::kWindows:
            return "windows";
        case Target::kHost:
            break;
    }
    return "host";
}

constexpr std::optional<Target> TargetNamed(std::string_view name) {
    if (name == "host") return Target::kHost;
    if (name == "dos") return Target::kDos;
    if (name == "windows") return Target::kWindows;
    return std::nullopt;
}

constexpr std::optional<Target> TargetOfCode(uint8_t code) {
    if (code == package_format::kTargetHost) return Target::kHost;
    if (code == package_format::kTargetDos) return Target::kDos;
    if (code == package_format::kTargetWindows) return Target::kWindows;
    return std::nullopt;
}

// What an installer for the target is called unless its maker says
// otherwise: DOS and Windows run programs by their extension.
constexpr std::string_view InstallerFileName(Target target) {
    switch (target) {
        case Target::kDos:
        case Target::kWindows:
            return "INSTALL.EXE";
        case Target::kHost:
            break;
    }
    return "install.run";
}

// The targets by name, for messages that list them.
inline constexpr std::string_view kTargetNames = "\"host\", \"dos\" or \"windows\"";

}  // namespace qempack
