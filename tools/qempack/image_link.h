// Links a target's prebuilt installer code with one package block into a
// program image, as the target folder's target.txt describes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "tools/qempack/compression.h"
#include "tools/qempack/target_folder.h"

namespace qempack {

// Turns `block` into an object whose data is the symbol qem_package_data,
// runs the link lines in `work` and returns the image they leave. The
// object is made from a file of a fixed name in `work`, so that the same
// block always gives the same image. `packing` is the payload's: a target
// may link only the decoder it needs (@PACKING@ in its link lines).
std::vector<uint8_t> LinkImage(const TargetFolder& target, const std::vector<uint8_t>& block,
                               uint64_t imageMin, Compression packing,
                               const std::filesystem::path& work);

}  // namespace qempack
