// qempack: builds self-extracting installers from a release manifest, and
// lists, checks, extracts and previews built ones.
#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <exception>
#include <sstream>
#include <string>

#include "tools/qempack/animation.h"
#include "tools/qempack/build.h"
#include "tools/qempack/check.h"
#include "tools/qempack/cp437_text.h"
#include "tools/qempack/extract.h"
#include "tools/qempack/failure.h"
#include "tools/qempack/init.h"
#include "tools/qempack/installer_file.h"
#include "tools/qempack/listing.h"
#include "tools/qempack/planned_listing.h"
#include "tools/qempack/preview.h"
#include "tools/qempack/shown_text.h"
#include "tools/qempack/unpacked_source.h"

namespace {

// The footer text in main tells users these same numbers, so the two must change together. The
// exit codes CLI11 has for its own errors are all folded into kUsage.
constexpr int kDone = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;

// Splits the message at newlines so that each line gets its own prefix: "a\nb" prints two lines
// that both start with "qempack: ". A final newline adds no blank line, and an empty message
// prints nothing.
void Report(const std::string& message) {
    std::istringstream lines(message);
    std::string line;
    // Messages quote manifests, file names and what tools said: none of it may
    // act on the terminal.
    while (std::getline(lines, line)) {
        fmt::print(stderr, "qempack: {}\n", qempack::ShownText(line));
    }
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Builds self-extracting release installers and inspects built ones.", "qempack"};
    app.set_version_flag("--version", std::string("qempack ") + QEMPACK_VERSION);
    app.require_subcommand(1);
    app.footer("Exit codes: 0 done, 1 failed, 2 wrong use.");

    qempack::BuildOptions build;
    bool quiet = false;
    bool verbose = false;
    bool json = false;
    std::string installer;
    std::string dir;
    std::string input;
    std::string png;
    std::string libDir;

    std::string manifestOut = "release.toml";
    CLI::App* initCommand = app.add_subcommand(
        "init", "Write a starter release manifest for a folder, to build an installer from.");
    initCommand->add_option("DIR", dir, "the folder the release installs")->required();
    initCommand->add_option(
        "-o,--output", manifestOut,
        "the manifest to write, which must not exist yet (default: release.toml)");
    std::string initTarget = "host";
    initCommand
        ->add_option("--target", initTarget,
                     "the installer's target: host (a Linux terminal, the default), dos or "
                     "windows")
        ->check(CLI::IsMember({"host", "dos", "windows"}));

    CLI::App* buildCommand =
        app.add_subcommand("build", "Build an installer from a release manifest (TOML).");
    buildCommand->add_option("MANIFEST", build.manifest, "the release manifest")->required();
    buildCommand->add_option("-o,--output", build.out, "the installer to write")->required();
    buildCommand->add_option("--lib-dir", libDir,
                             "the folder holding one prebuilt folder per target (default: "
                             "$QEMPACK_LIB_DIR, else lib/qempack beside qempack)");
    buildCommand->add_flag("-q,--quiet", quiet, "no progress bar");
    buildCommand->add_flag("-v,--verbose", verbose, "tell the sizes of what was built");

    CLI::App* listCommand =
        app.add_subcommand("list",
                           "Show an installer's settings, file table and payload length, or a "
                           "manifest's as build would make them.");
    listCommand
        ->add_option("INSTALLER", installer,
                     "a built installer, or a release manifest: the installer build would make, "
                     "with each entry's source")
        ->required();
    listCommand->add_flag("--json", json, "as JSON, for scripts");

    CLI::App* checkCommand =
        app.add_subcommand("check",
                           "Tell whether an installer's payload is whole and unchanged, and its "
                           "names ones the installer can use.");
    checkCommand->add_option("INSTALLER", installer, "a built installer")->required();
    checkCommand->add_flag("-q,--quiet", quiet, "no progress bar");
    checkCommand->add_flag("-v,--verbose", verbose, "a line for every entry, whole ones too");

    CLI::App* extractCommand = app.add_subcommand(
        "extract", "Unpack an installer into a folder as the installer would, without its screen.");
    extractCommand->add_option("INSTALLER", installer, "a built installer")->required();
    extractCommand->add_option("DIR", dir, "the folder to unpack into (made if missing)")
        ->required();
    extractCommand->add_flag("-q,--quiet", quiet, "no progress bar");
    extractCommand->add_flag("-v,--verbose", verbose, "name each file as it is written");

    CLI::App* previewCommand = app.add_subcommand(
        "preview", "Draw the background screen of a manifest or an installer as a PNG.");
    previewCommand->add_option("INPUT", input, "a release manifest or a built installer")
        ->required();
    previewCommand->add_option("-o,--output", png, "the PNG (or with --animate, the GIF) to write")
        ->required();
    bool animate = false;
    qempack::RecordOptions record;
    previewCommand->add_flag("--animate", animate,
                             "draw the whole install as an animated GIF, recorded from the "
                             "installer's own code");
    previewCommand->add_option("--destination", record.destination,
                               "with --animate: what is typed at the prompt (default C:\\RELEASE)");
    bool realTime = false;
    previewCommand->add_flag("--real-time", realTime,
                             "with --animate: keep the install's own times (the archive copy, "
                             "the disk's pace, every wait) instead of a watchable length");
    previewCommand->add_option("--lib-dir", libDir,
                               "with --animate: the folder holding the target folders");
    previewCommand->add_flag("-v,--verbose", verbose, "with --animate: tell its frames and length");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // A wrong argument is quoted back, so it is shown as any other text.
        std::ostringstream said;
        std::ostringstream failed;
        const int code = app.exit(e, said, failed);
        fmt::print("{}", said.str());
        fmt::print(stderr, "{}", qempack::ShownLines(failed.str()));
        return code == 0 ? kDone : kUsage;
    }

    try {
        if (initCommand->parsed()) {
            fmt::print("{}", qempack::WriteStarterManifest(dir, manifestOut,
                                                           *qempack::TargetNamed(initTarget)));
            return kDone;
        }
        if (buildCommand->parsed()) {
            if (!libDir.empty()) build.libDir = libDir;
            build.progress = !quiet;
            const qempack::BuildResult result = qempack::Build(build);
            for (const std::string& note : result.notes) {
                fmt::print(stderr, "{}", qempack::ShownLines("qempack: note: " + note + "\n"));
            }
            if (verbose && result.packedLength != result.payloadLength) {
                fmt::print("{}: {} bytes: program image {}, payload {} packed from {}\n",
                           qempack::ShownPath(build.out.string()),
                           result.imageLength + result.packedLength, result.imageLength,
                           result.packedLength, result.payloadLength);
            } else if (verbose) {
                fmt::print("{}: {} bytes: program image {}, payload {}\n",
                           qempack::ShownPath(build.out.string()),
                           result.imageLength + result.payloadLength, result.imageLength,
                           result.payloadLength);
            }
            return kDone;
        }
        if (previewCommand->parsed() && animate) {
            record.input = input;
            const std::optional<std::string> typed = qempack::NameFromUtf8(record.destination);
            if (!typed) throw qempack::Failure("the destination has a character that CP437 lacks");
            record.destination = *typed;
            if (!libDir.empty()) record.libDir = libDir;
            const qempack::Recording recording = qempack::RecordInstall(record);
            const qempack::AnimationSummary summary = qempack::WriteAnimation(
                recording, splash::LoadPsfFont(), png,
                realTime ? qempack::Pace::kReal : qempack::Pace::kWatchable);
            if (verbose) {
                const uint64_t install = qempack::CentisecondsAt(recording.endTick);
                fmt::print(
                    "{}: {} frames, {}.{:02} s ({} ticks of 1/70 s) of an install of "
                    "{}.{:02} s\n",
                    qempack::ShownPath(png), summary.frames, summary.centiseconds / 100,
                    summary.centiseconds % 100, summary.ticks, install / 100, install % 100);
            }
            return kDone;
        }
        if (previewCommand->parsed()) {
            qempack::Preview(input, png);
            return kDone;
        }
        if (listCommand->parsed() && !qempack::HoldsPackageBlock(qempack::FileSource(installer))) {
            // A manifest is TOML text, which cannot hold the block's marker.
            const qempack::Release release = qempack::PlanManifest(installer);
            fmt::print("{}", json ? qempack::PlanJson(release)
                                  : qempack::ShownLines(qempack::PlanText(release)));
            return kDone;
        }
        const qempack::FileSource source(installer);
        qempack::Installer opened = qempack::OpenInstaller(source, installer);
        if (listCommand->parsed()) {
            // The links' texts of a packed payload are in its stream.
            if (opened.packing && opened.packing->method != kPackingNone) {
                opened.linkTexts = qempack::Unpacked(source, opened).installer.linkTexts;
            }
            fmt::print("{}", json ? qempack::ListJson(opened)
                                  : qempack::ShownLines(qempack::ListText(opened)));
            return kDone;
        }
        if (checkCommand->parsed()) {
            const qempack::CheckReport report = qempack::CheckInstaller(source, opened, !quiet);
            fmt::print("{}", qempack::ShownLines(
                                 qempack::DescribeCheck(report, opened, installer, verbose)));
            return report.Installable() ? kDone : kFailed;
        }
        if (extractCommand->parsed()) {
            qempack::ExtractOptions options;
            options.progress = !quiet;
            options.log = verbose ? stdout : nullptr;
            qempack::ExtractInstaller(source, opened, installer, dir, options);
            return kDone;
        }
    } catch (const qempack::Failure& e) {
        Report(e.what());
        return kFailed;
    } catch (const std::exception& e) {
        Report(e.what());
        return kFailed;
    }
    return kUsage;
}
