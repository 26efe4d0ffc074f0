// `qempack extract`: unpacks an installer into a folder without its screen,
// making the same tree the installer makes: directory entries made below
// the destination and entered, files written where the last one left off,
// word-form files decoded to their final names. Each file is written under
// a temporary name and checked against its checksum before it takes its
// name, so a damaged entry never leaves a wrong file behind.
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

// The host name that `name` (CP437) takes in `dir`: an existing entry whose
// name matches it, exactly or else apart from the case of ASCII letters, as
// the installer's host build matches names; else the name itself in UTF-8.
std::filesystem::path ResolveName(const std::filesystem::path& dir, std::string_view name);

}  // namespace qempack
