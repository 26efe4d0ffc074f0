// The release manifest reader given any text: TOML of every shape, broken
// UTF-8, keys of the wrong type, texts too long for their fields.
//
// What must hold: the reader either gives a manifest or refuses with
// qempack::Failure (never another exception), and a manifest it gives keeps
// its settings within their fields. Each entry name the name rules let
// through for its target is also one that extraction accepts, and survives
// the trip to a host name and back.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "installer/package_format.h"
#include "tools/qempack/cp437_text.h"
#include "tools/qempack/entry_names.h"
#include "tools/qempack/failure.h"
#include "tools/qempack/manifest.h"
#include "tools/splash/splash.h"

namespace {

void Require(bool holds) {
    if (!holds) abort();
}

// What the user reads: a message must not carry codes that act on a
// terminal.
void CheckMessage(const std::string& message) {
    for (char c : message) {
        const auto code = static_cast<unsigned char>(c);
        Require(code >= 0x20 || c == '\n' || c == '\t');
        Require(code != 0x7F);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    qempack::Manifest manifest;
    try {
        manifest = qempack::ParseManifest(text, "/releases/demo/release.toml");
    } catch (const qempack::Failure& failure) {
        (void)failure;
        return 0;
    }
    namespace pf = package_format;
    Require(!manifest.releaser.empty() && manifest.releaser.size() <= pf::kReleaserCapacity);
    Require(manifest.date.size() <= pf::kDateTimeCapacity);
    Require(manifest.time.size() <= pf::kDateTimeCapacity);
    Require(manifest.viewer.size() <= pf::kViewerCapacity);
    Require(manifest.splash.empty() || manifest.splash.is_absolute());
    Require(!manifest.title.empty() && manifest.title.size() <= splash::kTitleCapacity);
    for (const qempack::ManifestEntry& entry : manifest.entries) {
        if (entry.kind != qempack::EntryKind::kDirectory) Require(entry.source.is_absolute());
        // A directory name that passes keeps every part below the destination.
        const std::string directoryProblem =
            qempack::DirectoryNameProblem(entry.name, manifest.target);
        CheckMessage(directoryProblem);
        if (directoryProblem.empty()) {
            Require(entry.name.size() <= qempack::kMaxNameLength);
            Require(qempack::UnsafeDirectoryProblem(entry.name).empty());
            for (const std::string& part : qempack::NameParts(entry.name)) {
                Require(qempack::NameProblem(part, manifest.target).empty());
            }
        }
        const std::string problem = qempack::NameProblem(entry.name, manifest.target);
        CheckMessage(problem);
        if (!problem.empty()) continue;
        Require(entry.name.size() <= qempack::kMaxNameLength);
        Require(qempack::UnsafeNameProblem(entry.name).empty());
        Require(qempack::NameFromUtf8(qempack::NameToUtf8(entry.name)) == entry.name);
        CheckMessage(qempack::ShownName(entry.name));
    }
    return 0;
}
