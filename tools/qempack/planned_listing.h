// `qempack list` on a manifest: the installer `build` would make, planned
// but not built, with the source of every entry beside the name it is
// installed as. Built installers hold no source paths: the dos installer
// keeps its whole package block in conventional memory, and a host path
// is the release-maker's, not the user's. Since names are made by a fixed
// rule, the plan names what the built installer installs as long as the
// sources stay as they are.
#pragma once

#include <filesystem>
#include <string>

#include "tools/qempack/release.h"

namespace qempack {

// The release `manifest` plans, every problem of it told at once as
// `build` tells them. Throws Failure, which for a file that is no manifest
// at all says it is no installer either.
Release PlanManifest(const std::filesystem::path& manifest);

std::string PlanText(const Release& release);
std::string PlanJson(const Release& release);

}  // namespace qempack
