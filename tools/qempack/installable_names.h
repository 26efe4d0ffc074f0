// Whether the installer can use the names a built installer holds, judged
// by the rules `build` applies to a manifest's names (entry_names.h): an
// installer made by other means, or altered, may hold a name that is safe
// to extract and yet one the installer cannot create, such as a DOS device,
// a wildcard or one of its own temporary files, or a viewer it cannot run.
#pragma once

#include <string>
#include <vector>

#include "tools/qempack/installer_file.h"

namespace qempack {

// Why the installer cannot create `entry`, in the table of `installer`;
// empty when it can.
std::string EntryNameProblem(const Installer& installer, const BlockEntry& entry);

// Why the installer cannot run its viewer; empty when it can or has none.
std::string ViewerNameProblem(const Installer& installer);

// One line per name the installer cannot use ("entry 3 "CON": its name is
// ..."), the viewer last, leaving out names that TableProblems already
// calls unsafe.
std::vector<std::string> UninstallableNames(const Installer& installer);

}  // namespace qempack
