// A host release's names as its trees have them on disk, which the package
// block records beside the table (installer/name_format.h): how they are
// judged, what the table holds for each, and the record itself.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/qempack/package_block.h"
#include "tools/qempack/release_target.h"

namespace qempack {

// Why `name` (one part, UTF-8 as on disk) cannot be recorded, with the way
// past it; empty when it can.
std::string RecordedNameProblem(std::string_view name);
// The same for a directory's whole path, its parts separated by '\'.
std::string RecordedDirectoryProblem(std::string_view path);

// The same for a windows release, whose installer converts each name to
// UTF-16: it must be UTF-8, and a name Windows can hold (no device name, no
// character of `<>:"|?*`, no trailing space or dot), as NameProblem judges
// a windows name.
std::string WindowsRecordedNameProblem(std::string_view name);
std::string WindowsRecordedDirectoryProblem(std::string_view path);
// `utf8` with its letters in one case, as Windows matches names; bytes that
// are no UTF-8 stay as they are.
std::string WindowsFoldedName(std::string_view utf8);

// What the table holds for an entry of that recorded name: the name itself
// in CP437 when the table can hold it as a plain name of its own (so that
// a reader of the table alone sees it), else "~N" for entry N, which no
// name of a tree is, ends in no '_' and fits every field.
std::string TableNameOf(std::string_view recorded, bool directory, size_t entryNumber,
                        Target target);

// The record, from each entry's table name (CP437) and recorded name.
BlockRecord NamesRecord(const std::vector<std::string>& table,
                        const std::vector<std::string>& recorded);

// The parts of a recorded directory's path, in order.
std::vector<std::string> RecordedParts(std::string_view path);

// Each entry's recorded name, from a block that has the record; nothing
// when it has none. A record that does not fit the table, or holds a name
// the installer would refuse, is told in `problem`.
std::optional<std::vector<std::string>> RecordedNames(const PackageBlock& block,
                                                      std::string& problem);

}  // namespace qempack
