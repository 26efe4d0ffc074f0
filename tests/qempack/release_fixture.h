// A scratch folder holding a small release: source files, a splash screen
// and a manifest written from parts, for tests that plan, build and read
// installers.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace qempack_test {

class ScratchFolder {
  public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

void WriteFile(const std::filesystem::path& path, const std::string& bytes);
std::string ReadFile(const std::filesystem::path& path);

// The settings every test manifest starts from (target host, a blank 4000
// byte splash "blank.bin" beside it), without entries.
std::string HostSettings();

// Writes `blank.bin` and `name` = `text` into `folder`; returns the
// manifest's path.
std::filesystem::path WriteManifest(const ScratchFolder& folder, const std::string& text,
                                    const std::string& name = "release.toml");

// The TOML of one entry.
std::string FileEntry(const std::string& name, const std::string& source);
std::string WordFormEntry(const std::string& name, const std::string& source);
std::string DirectoryEntry(const std::string& name);
// A tree entry; `extra` holds further lines, e.g. "name = \"DOCS\"\n".
std::string TreeEntry(const std::string& source, const std::string& extra = "");

// Every regular file below `root`, as "relative/path" -> bytes.
std::vector<std::pair<std::string, std::string>> TreeOf(const std::filesystem::path& root);

// A parameterised case's description as a test name.
std::string CaseName(const char* what);

// Runs `args` (the program first) and collects its exit code and output.
struct Outcome {
    int exitCode;
    std::string out;
    std::string err;
};
Outcome RunProgram(const std::vector<std::string>& args);

}  // namespace qempack_test
