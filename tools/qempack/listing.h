// `qempack list`: an installer's settings and file table, as text for
// people or as JSON for scripts.
#pragma once

#include <string>
#include <string_view>

#include "tools/qempack/installer_file.h"

namespace qempack {

std::string ListText(const Installer& installer);
std::string ListJson(const Installer& installer);

// A JSON string of UTF-8 text.
std::string JsonString(std::string_view utf8);

}  // namespace qempack
