// Reading a whole file that a command was given, such as a manifest. qempack
// often runs as root in folders others can write to: the name may turn out
// to be a named pipe, which would hold the command forever, or a device such
// as /dev/zero, which never ends. Only a regular file is read, never more
// than the caller's limit.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace qempack {

struct InputFile {
    std::string bytes;
    dev_t device;
    ino_t inode;
};

// Throws Failure "PATH: cannot read the WHAT: REASON", also when the file
// holds more than `limit` bytes.
InputFile ReadInputFile(const std::filesystem::path& path, size_t limit, std::string_view what);

}  // namespace qempack
