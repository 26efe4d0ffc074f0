// `qempack preview`: the background screen an installer shows, with its
// stage labels and lamps, drawn as a PNG, from a manifest before building or
// from a built installer.
#pragma once

#include <filesystem>

namespace qempack {

void Preview(const std::filesystem::path& input, const std::filesystem::path& png);

}  // namespace qempack
