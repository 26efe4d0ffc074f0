#include "tools/qempack/installed_paths.h"

#include <fmt/format.h>

#include "tools/qempack/cp437_text.h"
#include "tools/qempack/entry_names.h"
#include "tools/qempack/recorded_names.h"
#include "tools/qempack/shown_text.h"

namespace qempack {

namespace pf = package_format;

std::string NameText(std::string_view name, bool recorded, NameForm form) {
    if (!recorded) return form == NameForm::kShown ? ShownName(name) : NameToUtf8(name);
    // Linux names may be any bytes: a script gets them where they are
    // UTF-8, escaped where they are not.
    if (form == NameForm::kUtf8 && IsUtf8(name)) return std::string(name);
    return ShownText(name);
}

std::vector<std::string> InstalledPaths(const Installer& installer, NameForm form, char separator) {
    std::vector<std::string> paths;
    std::string dir;
    const bool recorded = installer.names.has_value();
    const auto& entries = installer.block.entries;
    for (size_t i = 0; i < entries.size(); ++i) {
        const BlockEntry& entry = entries[i];
        const std::string& name = recorded ? (*installer.names)[i] : entry.name;
        if (entry.kind == pf::kKindDirectory) {
            std::string path;
            for (const std::string& part : recorded ? RecordedParts(name) : NameParts(name)) {
                if (!path.empty()) path += separator;
                path += NameText(part, recorded, form);
            }
            dir = path + separator;
            paths.push_back(path);
        } else {
            // The table's name says which file is stored in word form.
            const bool wordForm =
                entry.kind == pf::kKindFile && !entry.name.empty() && entry.name.back() == '_';
            paths.push_back(dir + NameText(wordForm ? DecodedName(name) : name, recorded, form));
        }
    }
    return paths;
}

std::string EntryLabel(size_t index, const std::string& installedPath) {
    return fmt::format("entry {} \"{}\"", index + 1, installedPath);
}

}  // namespace qempack
