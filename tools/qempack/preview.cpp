/*
 * Gets a background screen from the input and draws it as a PNG. Preview looks for a package block
 * first and takes the screen stored there; otherwise it reads the input as a manifest and
 * ManifestScreen composes one. Both ways end in the same drawing step.
 */
#include "tools/qempack/preview.h"

#include <fmt/format.h>

#include "tools/qempack/failure.h"
#include "tools/qempack/installer_file.h"
#include "tools/qempack/manifest.h"
#include "tools/qempack/package_block.h"
#include "tools/qempack/scratch_files.h"
#include "tools/splash/splash.h"

namespace qempack {
namespace {

Screen ManifestScreen(const Manifest& manifest) {
    if (manifest.splash.empty()) {
        return splash::StampLayout(splash::DefaultArt(manifest.title, manifest.releaser));
    }
    try {
        return splash::StampLayout(splash::LoadSplash(manifest.splash));
    } catch (const splash::Error& e) {
        // Rethrown as a Failure that points at the manifest's splash line.
        throw Failure(fmt::format("{}: splash screen {}: {}", manifest.Where(manifest.splashLine),
                                  manifest.splash.string(), e.what()));
    }
}

}  // namespace

void Preview(const std::filesystem::path& input, const std::filesystem::path& png) {
    Screen screen;
    bool installer = false;
    {
        const FileSource source(input);
        // A manifest is TOML text, which cannot hold the block's marker.
        if (HoldsPackageBlock(source)) {
            // Taken as stored: StampLayout is applied to a manifest's screen alone.
            screen = OpenInstaller(source, input.string()).block.screen;
            installer = true;
        }
    }
    if (!installer) {
        screen = ManifestScreen(ReadManifest(input));
    }
    try {
        const splash::Font font = splash::LoadPsfFont();
        OutputFile out(png);
        // Drawn to the temporary path, so an error in drawing leaves before Commit is reached.
        splash::RenderPng(screen, splash::DefaultPalette(), font, out.temporary());
        out.Commit(0666);
    } catch (const splash::Error& e) {
        throw Failure(fmt::format("{}: {}", png.string(), e.what()));
    }
}

}  // namespace qempack
