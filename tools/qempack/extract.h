// `qempack extract`: unpacks an installer into a folder without its screen,
// making the same tree the installer makes: directory entries made below
// the destination and entered, files written where the last one left off,
// word-form files decoded to their final names. Each file is written under
// a temporary name and checked against its checksum before it takes its
// name, so a damaged entry never leaves a wrong file behind. Nothing is
// written through a link below the destination that is not the user's own
// (destination_tree.h).
#pragma once

#include <cstdio>
#include <filesystem>

#include "tools/qempack/installer_file.h"

namespace qempack {

struct ExtractOptions {
    bool progress = false;
    // Where to name each file as it is written; nothing when null.
    std::FILE* log = nullptr;
};

// Throws Failure on a damaged table or entry; entries before it stay.
void ExtractInstaller(const ByteSource& source, const Installer& installer, const std::string& name,
                      const std::filesystem::path& dir, const ExtractOptions& options);

}  // namespace qempack
