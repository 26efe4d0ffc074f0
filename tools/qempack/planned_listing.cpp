#include "tools/qempack/planned_listing.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "tools/qempack/cp437_text.h"
#include "tools/qempack/failure.h"
#include "tools/qempack/installed_paths.h"
#include "tools/qempack/listing.h"

namespace qempack {
namespace {

namespace fs = std::filesystem;

// A link falls to the default and is listed as a file.
std::string_view KindText(const PlannedEntry& entry) {
    switch (entry.kind) {
        case EntryKind::kDirectory:
            return "directory";
        case EntryKind::kWordForm:
            return "word-form";
        default:
            return "file";
    }
}

// Below the destination, '/'-separated as the installer listing shows it;
// written as `form` says: a host tree's names as the disk has them, any
// other from CP437.
std::string InstalledAs(const PlannedEntry& entry, NameForm form) {
    std::string path = NameText(entry.installedPath, entry.exactName, form);
    std::replace(path.begin(), path.end(), '\\', '/');
    return entry.kind == EntryKind::kDirectory ? path + '/' : path;
}

// Where an entry comes from, relative to the manifest's folder when it
// lies there or below; empty for a directory written by hand.
std::string SourceOf(const PlannedEntry& entry, const fs::path& manifestFolder) {
    // A directory is traced by its origin, which is empty unless a tree gave rise to it; other
    // entries have a source of their own.
    const fs::path& host = entry.kind == EntryKind::kDirectory ? entry.origin : entry.source;
    if (host.empty()) return {};
    const fs::path relative = host.lexically_relative(manifestFolder);
    // The comparison goes by the paths' text, not the disk. For the folder /r, /r/bin/a gives
    // bin/a, which is shown; /x/a gives ../x/a, so the full path is shown instead. An empty
    // result, as between a relative and an absolute path, also falls back to the full path.
    const bool below = !relative.empty() && *relative.begin() != "..";
    return ShownPath((below ? relative : host).string());
}

fs::path FolderOf(const Release& release) {
    // Made absolute first, because the parent of a bare file name would be an empty path.
    return fs::absolute(release.manifest.path).lexically_normal().parent_path();
}

}  // namespace

Release PlanManifest(const std::filesystem::path& manifest) {
    Problems problems;
    std::optional<Manifest> read;
    try {
        read = ReadManifest(manifest, problems);
    } catch (const Failure& e) {
        // Most often an installer of another make, or some other file.
        throw Failure(
            fmt::format("{}: neither an installer made by qempack (no package block) "
                        "nor a release manifest:\n{}",
                        ShownPath(manifest.string()), e.what()));
    }
    // The next line dereferences the result, so this relies on ReadManifest having added a problem
    // whenever it returns nothing. Problems of a manifest that could be read are not thrown here
    // but passed on, to be told together with those of planning.
    if (!read) problems.ThrowIfAny();
    // With an empty output path the planner has no existing installer to compare the sources with.
    return PlanRelease(std::move(*read), {}, std::move(problems));
}

std::string PlanText(const Release& release) {
    const Manifest& manifest = release.manifest;
    std::string out;
    out += fmt::format("manifest  {} (planned, not built)\n", ShownPath(manifest.path.string()));
    out += fmt::format("target    {}\n", TargetName(manifest.target));
    out += fmt::format("releaser  {}\n", GlyphsToUtf8(manifest.releaser));
    out += fmt::format("date      {}\n", GlyphsToUtf8(manifest.date));
    out += fmt::format("time      {}\n", GlyphsToUtf8(manifest.time));
    out += fmt::format("viewer    {}\n",
                       manifest.viewer.empty() ? "(none)" : ShownName(manifest.viewer));
    out += fmt::format("payload   {} bytes\n", release.payloadLength);
    out += fmt::format("entries   {}\n", release.entries.size());
    const fs::path folder = FolderOf(release);
    std::vector<std::string> installed;
    size_t width = std::string_view("installed as").size();
    for (const PlannedEntry& entry : release.entries) {
        installed.push_back(InstalledAs(entry, NameForm::kShown));
        width = std::max(width, installed.back().size());
    }
    out += fmt::format("{:>5}  {:<9}  {:>10}  {:<{}}  {}\n", "#", "kind", "size", "installed as",
                       width, "source");
    for (size_t i = 0; i < release.entries.size(); ++i) {
        const PlannedEntry& entry = release.entries[i];
        const std::string size =
            entry.kind == EntryKind::kDirectory ? "" : fmt::format("{}", entry.size);
        std::string line = fmt::format("{:>5}  {:<9}  {:>10}  {:<{}}  {}", i + 1, KindText(entry),
                                       size, installed[i], width, SourceOf(entry, folder));
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out += line + '\n';
    }
    return out;
}

std::string PlanJson(const Release& release) {
    const Manifest& manifest = release.manifest;
    std::string out = "{\n";
    out += fmt::format("  \"manifest\": {},\n", JsonString(ShownPath(manifest.path.string())));
    out += fmt::format("  \"target\": {},\n", JsonString(TargetName(manifest.target)));
    out += fmt::format("  \"releaser\": {},\n", JsonString(GlyphsToUtf8(manifest.releaser)));
    out += fmt::format("  \"date\": {},\n", JsonString(GlyphsToUtf8(manifest.date)));
    out += fmt::format("  \"time\": {},\n", JsonString(GlyphsToUtf8(manifest.time)));
    out += fmt::format("  \"viewer\": {},\n", JsonString(NameToUtf8(manifest.viewer)));
    out += fmt::format("  \"payload_length\": {},\n", release.payloadLength);
    out += "  \"entries\": [";
    const fs::path folder = FolderOf(release);
    for (size_t i = 0; i < release.entries.size(); ++i) {
        const PlannedEntry& entry = release.entries[i];
        out += i == 0 ? "\n" : ",\n";
        std::string path = InstalledAs(entry, NameForm::kUtf8);
        if (entry.kind == EntryKind::kDirectory) path.pop_back();
        out += fmt::format("    {{\"index\": {}, \"kind\": {}, \"name\": {}, \"path\": {}", i + 1,
                           JsonString(KindText(entry)),
                           JsonString(NameText(entry.name, entry.exactName, NameForm::kUtf8)),
                           JsonString(path));
        if (entry.kind != EntryKind::kDirectory) {
            out += fmt::format(", \"size\": {}", entry.size);
        }
        if (const std::string source = SourceOf(entry, folder); !source.empty()) {
            out += fmt::format(", \"source\": {}", JsonString(source));
        }
        out += "}";
    }
    out += release.entries.empty() ? "]\n}\n" : "\n  ]\n}\n";
    return out;
}

}  // namespace qempack
