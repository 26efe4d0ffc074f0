// Where each entry of a built installer lands below the destination, as the
// installer makes it: a directory entry is entered from the destination, and
// the files after it go into it under their installed names (a word-form
// file without its trailing '_'). Base names repeat across folders, so the
// whole path is what tells one entry from another.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tools/qempack/installer_file.h"

namespace qempack {

// One path per entry, in table order; `show` turns each CP437 part into the
// text wanted (ShownName for messages, NameToUtf8 for scripts), and the parts
// are joined by `separator`.
std::vector<std::string> InstalledPaths(const Installer& installer,
                                        std::string (*show)(std::string_view), char separator);

// An entry for messages, by its installed path as the table writes names:
// "entry 5 "DOCS\PICS\FILE_ID.PCB"".
std::string EntryLabel(size_t index, const std::string& installedPath);

}  // namespace qempack
