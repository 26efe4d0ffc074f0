/*
 * Works out where each entry lands by walking the table once, with the last directory's path kept
 * as the prefix for what follows it. Directories get a path too, so the index of an entry is also
 * the index of its path.
 */
#include "tools/qempack/installed_paths.h"

#include <fmt/format.h>

#include "tools/qempack/entry_names.h"

namespace qempack {

namespace pf = package_format;

std::vector<std::string> InstalledPaths(const Installer& installer,
                                        std::string (*show)(std::string_view), char separator) {
    std::vector<std::string> paths;
    std::string dir;
    for (const BlockEntry& entry : installer.block.entries) {
        if (entry.kind == pf::kKindDirectory) {
            std::string path;
            // A directory's name counts from the destination, not from the directory before it:
            // after DOCS\PICS, an entry SRC gives SRC and not DOCS\PICS\SRC.
            for (const std::string& part : NameParts(entry.name)) {
                if (!path.empty()) path += separator;
                path += show(part);
            }
            dir = path + separator;
            paths.push_back(path);
        } else {
            // A link keeps a trailing '_', as only files have a word form.
            const bool wordForm =
                entry.kind == pf::kKindFile && !entry.name.empty() && entry.name.back() == '_';
            paths.push_back(dir + show(wordForm ? DecodedName(entry.name) : entry.name));
        }
    }
    return paths;
}

std::string EntryLabel(size_t index, const std::string& installedPath) {
    return fmt::format("entry {} \"{}\"", index + 1, installedPath);
}

}  // namespace qempack
