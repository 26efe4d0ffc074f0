// The host installer inside the test program, for comparing with the dos
// one: it runs with the package block of a built dos installer, and the
// text buffer as it stood when the program ended is kept in a file.
#pragma once

#include <filesystem>
#include <string>

namespace dostest {

// Takes the package block out of a built installer (found by its magic)
// and makes it the block the host installer code reads. Returns false when
// the installer holds none.
bool UsePackageBlockOf(const std::string& installer);

// Makes the test program's own last bytes the payload of the block in use:
// its offset points at them and each entry's CRC is taken of them, so that
// the installer's check of its payload passes.
void UseOwnBytesAsPayload();

// Where the next EndProgram or FailStop writes the 4000 bytes of the text
// buffer before it ends the program.
void SaveScreenAtExitTo(const std::filesystem::path& path);

}  // namespace dostest
