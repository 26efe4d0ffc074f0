// A target folder holds the prebuilt installer code for one target and a
// target.txt saying how to link it with a release's package block. The
// format (one setting per line, '#' starts a comment line):
//
//   objcopy PROGRAM      the objcopy to run (default: objcopy from PATH)
//   objformat NAME       objcopy's -O for the package block's object
//   objarch NAME         objcopy's -B
//   pad zeros|link       how an image is brought to the manifest's
//                        image_size: `zeros` appends zero bytes behind the
//                        linked image (default); `link` leaves it to the
//                        link lines, which see the size as @IMAGE_MIN@ and
//                        must produce exactly that many bytes
//   block_limit BYTES    the largest package block the target can hold
//   decoder_memory METHOD BYTES
//                        memory the installer takes beside its program to
//                        decode a payload packed with METHOD: the block
//                        limit is that much less for such a release
//   link WORD...         one command, run without a shell; link lines run
//                        in order and the last must leave the program
//                        image at @OUT@
//
// Words are separated by spaces or tabs. In `link` words these are replaced:
//   @OUT@        the image file to produce (in a scratch folder)
//   @BLOB@       the package block's object file (symbol qem_package_data)
//   @DIR@        this target folder
//   @WORK@       the scratch folder, for intermediate files
//   @IMAGE_MIN@  the manifest's image_size, 0 without one
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/qempack/release_target.h"

namespace qempack {

enum class Padding { kZeros, kLink };

struct TargetFolder {
    std::filesystem::path dir;
    std::string objcopy = "objcopy";
    std::string objformat;
    std::string objarch;
    Padding padding = Padding::kZeros;
    std::optional<uint64_t> blockLimit;
    // By compression name.
    std::vector<std::pair<std::string, uint64_t>> decoderMemory;
    std::vector<std::vector<std::string>> linkCommands;
};

// Reads `dir`/target.txt; throws Failure naming the line at fault.
TargetFolder ReadTargetFolder(const std::filesystem::path& dir);

// Where the folder of `target` is: under `libDir` when given (the folder
// holding one folder per target), else under $QEMPACK_LIB_DIR, else beside
// the running qempack (lib/qempack/<target> in the build tree, then
// ../lib/qempack/<target> when installed). Throws Failure naming the places
// looked in when none holds a target.txt.
std::filesystem::path FindTargetFolder(Target target,
                                       const std::optional<std::filesystem::path>& libDir);
// The same for a folder by its name, e.g. "record" (the recording installer).
std::filesystem::path FindTargetFolder(std::string_view name,
                                       const std::optional<std::filesystem::path>& libDir);

}  // namespace qempack
