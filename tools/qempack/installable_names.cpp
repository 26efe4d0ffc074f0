/*
 * Judges the names in a built installer's table by the rules for its target. UninstallableNames
 * takes the entries in order through EntryNameProblem and then asks ViewerNameProblem; each gives
 * its reason as text, which is empty when there is nothing to report.
 */
#include "tools/qempack/installable_names.h"

#include <fmt/format.h>

#include "tools/qempack/cp437_text.h"
#include "tools/qempack/entry_names.h"

namespace qempack {
namespace {

namespace pf = package_format;

// An unknown target is a table problem of its own; the names are still
// judged, by the rules every target shares.
Target TargetOf(const Installer& installer) {
    return TargetOfCode(installer.block.target).value_or(Target::kHost);
}

// Only a file counts, so a folder or link may end in '_' without being one. The test for an empty
// name comes before back(), which is undefined on an empty string.
bool WordForm(const BlockEntry& entry) {
    return entry.kind == pf::kKindFile && !entry.name.empty() && entry.name.back() == '_';
}

// Makes the same choice between the two tests as TableProblems, so that a name reported there is
// passed over here and not listed twice.
std::string UnsafeProblem(const BlockEntry& entry) {
    return entry.kind == pf::kKindDirectory ? UnsafeDirectoryProblem(entry.name)
                                            : UnsafeNameProblem(entry.name);
}

}  // namespace

std::string EntryNameProblem(const Installer& installer, const BlockEntry& entry) {
    const Target target = TargetOf(installer);
    if (entry.kind == pf::kKindDirectory) return DirectoryNameProblem(entry.name, target);
    // The word-form rules are asked only about a name the general rules let through, so one entry
    // gives at most one reason.
    std::string problem = NameProblem(entry.name, target);
    if (problem.empty() && WordForm(entry)) problem = WordFormProblem(entry.name, target);
    return problem;
}

std::string ViewerNameProblem(const Installer& installer) {
    return ViewerProblem(installer.block.viewer, TargetOf(installer));
}

std::vector<std::string> UninstallableNames(const Installer& installer) {
    std::vector<std::string> problems;
    const auto& entries = installer.block.entries;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (!UnsafeProblem(entries[i]).empty()) continue;
        const std::string problem = EntryNameProblem(installer, entries[i]);
        if (problem.empty()) continue;
        problems.push_back(
            fmt::format("entry {} {}: its name {}", i + 1, Quoted(entries[i].name), problem));
    }
    const std::string viewer = ViewerNameProblem(installer);
    if (!viewer.empty()) {
        problems.push_back(fmt::format("viewer {}: {}", Quoted(installer.block.viewer), viewer));
    }
    return problems;
}

}  // namespace qempack
