// Which names an installer can create. A file entry's name is created in the
// current directory at install time, so it must be one plain name; a
// directory entry's name is taken from the destination and may go down
// through directories made before it ("DOCS\IMG"), one plain name per part.
// Anything that could reach elsewhere, name a device, or clash with the
// installer's own temporary files is refused before anything is built.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tools/qempack/release_target.h"

namespace qempack {

inline constexpr size_t kMaxNameLength = 79;
inline constexpr std::string_view kArchiveCopyName = "TEMPINST.QEM";
inline constexpr std::string_view kDecoderTempName = "TEMPUNP.TMP";

// Why `name` (CP437) cannot be one file or directory name for the target;
// empty when it can.
std::string NameProblem(std::string_view name, Target target);

// The rules that keep an entry inside the directory it is created in, which
// are all `extract` insists on for a table it did not build.
std::string UnsafeNameProblem(std::string_view name);

// A stored word-form name ends in '_'; the installer decodes it into the
// same name with 'C' in place of that last character.
std::string DecodedName(std::string_view storedName);

// Why the file a stored word-form name decodes to cannot be created, as
// NameProblem judges that name; empty when it can.
std::string WordFormProblem(std::string_view storedName, Target target);

// Why the installer cannot run `viewer`, a path below the destination
// starting with '\' whose every part NameProblem judges; empty when it can,
// or when there is none.
std::string ViewerProblem(std::string_view viewer, Target target);

// Why `name` cannot be a directory entry's name: each part between '\' is
// judged as NameProblem judges a name, and the whole must fit the table's
// Name field. Empty when it can.
std::string DirectoryNameProblem(std::string_view name, Target target);

// The rules that keep a directory entry below the destination, for `extract`.
std::string UnsafeDirectoryProblem(std::string_view name);

// The parts of a directory entry's name, in order.
std::vector<std::string> NameParts(std::string_view name);

// ASCII letters folded to upper case, as every build matches names.
std::string FoldedName(std::string_view name);
// A name folded as the target's installer matches names in a directory:
// Windows also folds the letters of CP437 that come in both cases.
std::string FoldedName(std::string_view name, Target target);

// Whether a DOS name cannot hold `c` anywhere: control codes, separators,
// ':', wildcards, the space and the characters DOS keeps for its own syntax.
// '.' is left to the 8.3 form, which says where one may stand.
bool DosRefusesCharacter(uint8_t c);

}  // namespace qempack
