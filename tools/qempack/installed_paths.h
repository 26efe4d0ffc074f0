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

// What a name is written as: for a terminal (ShownName of a CP437 name,
// every code that could act on it escaped) or for a script, in UTF-8.
enum class NameForm { kShown, kUtf8 };

// One name or path as `form` writes it: `name` is CP437 as the table holds
// it, or, where `recorded`, the bytes the release's file system had
// (Installer::names), which the installer creates as they are.
std::string NameText(std::string_view name, bool recorded, NameForm form);

// One path per entry, in table order, each name as the installer creates
// it (the release's record of names where it has one, else the table) and
// written as `form` says; the parts are joined by `separator`.
std::vector<std::string> InstalledPaths(const Installer& installer, NameForm form, char separator);

// An entry for messages, by its installed path as the table writes names:
// "entry 5 "DOCS\PICS\FILE_ID.PCB"".
std::string EntryLabel(size_t index, const std::string& installedPath);

}  // namespace qempack
