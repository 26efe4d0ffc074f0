/*
 * Gives tests a temporary folder, file helpers and manifest text, and runs a program to capture
 * its result. A manifest is made by joining HostSettings with the strings from the entry
 * functions; WriteManifest then puts it on disk beside the splash it names. TreeOf reads a folder
 * back as sorted pairs that can be compared directly.
 */
#include "tests/qempack/release_fixture.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace qempack_test {

namespace fs = std::filesystem;

ScratchFolder::ScratchFolder() {
    std::string pattern = (fs::temp_directory_path() / "qempack-test-XXXXXX").string();
    // mkdtemp overwrites the X characters in place, so the string holds the real folder name only
    // after this call.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

ScratchFolder::~ScratchFolder() {
    // Errors are swallowed throughout because a destructor must not throw; cleanup is best effort.
    std::error_code ignored;
    // A test may leave a folder it made unwritable.
    for (auto it = fs::recursive_directory_iterator(path_, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
        // The iterator enters a folder only on the next increment, so rights added here are in
        // place before it is opened.
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    fs::remove_all(path_, ignored);
}

void WriteFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    // A failed open ends up here too, since the stream stays in its failed state.
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string HostSettings() {
    // The viewer is in single quotes, a TOML literal string, so its backslash is kept rather than
    // read as an escape. MakeInstaller sets the same releaser, date, time and viewer.
    return "target   = \"host\"\n"
           "releaser = \"TESTERS\"\n"
           "date     = \"28-02-98\"\n"
           "time     = \"02:20\"\n"
           "viewer   = '\\VIEW.EXE'\n"
           "splash   = \"blank.bin\"\n";
}

fs::path WriteManifest(const ScratchFolder& folder, const std::string& text,
                       const std::string& name) {
    WriteFile(folder / "blank.bin", std::string(4000, '\0'));
    WriteFile(folder / name, text);
    return folder / name;
}

std::string FileEntry(const std::string& name, const std::string& source) {
    // The values go in unescaped, so a quote or backslash in them must already be escaped for
    // TOML.
    return "\n[[entry]]\nkind = \"file\"\nname = \"" + name + "\"\nsource = \"" + source + "\"\n";
}

std::string WordFormEntry(const std::string& name, const std::string& source) {
    return "\n[[entry]]\nkind = \"word-form\"\nname = \"" + name + "\"\nsource = \"" + source +
           "\"\n";
}

std::string DirectoryEntry(const std::string& name) {
    return "\n[[entry]]\nkind = \"directory\"\nname = \"" + name + "\"\n";
}

std::string TreeEntry(const std::string& source, const std::string& extra) {
    // The further lines come before any later [[entry]] header, so they belong to this entry.
    return "\n[[entry]]\nkind = \"tree\"\nsource = \"" + source + "\"\n" + extra;
}

std::vector<std::pair<std::string, std::string>> TreeOf(const fs::path& root) {
    std::vector<std::pair<std::string, std::string>> tree;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        // Folders are skipped, so an empty one leaves no trace in the result.
        if (entry.is_regular_file()) {
            tree.emplace_back(fs::relative(entry.path(), root).string(), ReadFile(entry.path()));
        }
    }
    // Directory iteration has no fixed order; sorting makes two trees comparable.
    std::sort(tree.begin(), tree.end());
    return tree;
}

std::string CaseName(const char* what) {
    std::string name = what;
    // Different descriptions can end up equal: "a-b" and "a b" both give "a_b".
    std::replace_if(
        name.begin(), name.end(), [](char c) { return !std::isalnum(c); }, '_');
    return name;
}

Outcome RunProgram(const std::vector<std::string>& args) {
    // Removed on return, after ReadFile has copied both outputs. Sending output to files also
    // means the child cannot block on a full pipe while the parent waits.
    ScratchFolder logs;
    const std::string out = (logs / "out").string();
    const std::string err = (logs / "err").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // A program that reads its input gets end of file at once instead of waiting.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> argv;
    // The pointers borrow from args, which must hold at least the program.
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    // There is no PATH search, so the program needs a usable path.
    const int started = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0) throw std::runtime_error("cannot run " + args[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // Death by a signal is reported the way shells do: signal 6 gives 134.
    return Outcome{WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), ReadFile(out),
                   ReadFile(err)};
}

}  // namespace qempack_test
