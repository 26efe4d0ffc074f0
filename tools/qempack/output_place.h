// Where `build` puts its installer. The result is renamed over whatever name
// stands at the output path, so that name must be free or a file qempack may
// replace: never a folder, a device, a named pipe or a socket (root would
// turn /dev/null into an installer), and never a file the build reads, by
// the same name, another (hard) link or a symbolic link to it.
#pragma once

#include <filesystem>

#include "tools/qempack/release.h"

namespace qempack {

// Throws Failure when the output path holds, or leads to, something other
// than a regular file. Done before the manifest is read.
void CheckOutputKind(const std::filesystem::path& out);

// Throws Failure naming each input of `release` (its manifest, splash screen
// and sources) that the output path is, or leads to.
void CheckOutputIsNoInput(const std::filesystem::path& out, const Release& release);

}  // namespace qempack
