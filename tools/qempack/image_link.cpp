#include "tools/qempack/image_link.h"

#include <fmt/format.h>

#include <fstream>
#include <iterator>
#include <string>

#include "tools/qempack/elf_tail.h"
#include "tools/qempack/failure.h"
#include "tools/qempack/run_command.h"

namespace qempack {
namespace {

namespace fs = std::filesystem;

// objcopy names the data's symbols after the input file's name.
constexpr const char* kBlockFile = "package.bin";
constexpr const char* kBlockStartSymbol = "_binary_package_bin_start";
constexpr const char* kBlockEndSymbol = "_binary_package_bin_end";
constexpr const char* kBlockObject = "package.o";
constexpr const char* kImageFile = "installer.img";

// Replaces the placeholder wherever it occurs in the word. The search resumes after the inserted
// value, so a value that holds the placeholder itself cannot make the loop run forever.
std::string Replaced(std::string word, std::string_view placeholder, const std::string& value) {
    for (size_t at = word.find(placeholder); at != std::string::npos;
         at = word.find(placeholder, at + value.size())) {
        word.replace(at, placeholder.size(), value);
    }
    return word;
}

void WriteFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) throw Failure(fmt::format("cannot write {}", path.string()));
}

std::vector<uint8_t> ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // Reached when the link lines all reported success but none wrote the image.
    if (!in) throw Failure(fmt::format("the link left no image at {}", path.string()));
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The line of a tool's output that says what went wrong: linkers put
// lines of context ending in ':' before it, and may write hundreds of lines
// of errors that all follow from the first.
std::string FirstMessage(const std::string& output) {
    std::string first;
    size_t at = 0;
    while (at < output.size()) {
        size_t end = output.find('\n', at);
        if (end == std::string::npos) end = output.size();
        const std::string line = output.substr(at, end - at);
        // Kept as the fallback for output made only of context lines. With "a.o: in function f:"
        // followed by "undefined reference to g", the second line is returned.
        if (first.empty()) first = line;
        if (!line.empty() && line.back() != ':') return line;
        at = end + 1;
    }
    return first;
}

// A link line that fails is told in one line: which tool, how it ended and
// the first thing it said, never the whole of what it wrote.
void RunLinkStep(const TargetFolder& target, const std::vector<std::string>& words,
                 const fs::path& work) {
    const CommandEnd end = RunCommandToEnd(words, work);
    if (end.ok) return;
    const std::string said = FirstMessage(end.output);
    throw Failure(fmt::format("{}: linking the installer failed: {} {}{}{}", target.dir.string(),
                              fs::path(words[0]).filename().string(), end.how,
                              said.empty() ? "" : ": ", said));
}

}  // namespace

std::vector<uint8_t> LinkImage(const TargetFolder& target, const std::vector<uint8_t>& block,
                               uint64_t imageMin, Compression packing, const fs::path& work) {
    WriteFile(work / kBlockFile, block);
    RunLinkStep(target,
                {target.objcopy, "-I", "binary", "-O", target.objformat, "-B", target.objarch,
                 "--rename-section", ".data=.rodata.qem_package,alloc,load,readonly,data,contents",
                 "--redefine-sym", std::string(kBlockStartSymbol) + "=qem_package_data",
                 // The installer reads nothing of the block behind its end.
                 "--redefine-sym", std::string(kBlockEndSymbol) + "=qem_package_end", kBlockFile,
                 kBlockObject},
                work);
    const fs::path image = work / kImageFile;
    std::error_code ignored;
    fs::remove(image, ignored);
    for (const std::vector<std::string>& command : target.linkCommands) {
        std::vector<std::string> words;
        for (std::string word : command) {
            word = Replaced(std::move(word), "@OUT@", image.string());
            word = Replaced(std::move(word), "@BLOB@", (work / kBlockObject).string());
            word = Replaced(std::move(word), "@DIR@", target.dir.string());
            word = Replaced(std::move(word), "@WORK@", work.string());
            word = Replaced(std::move(word), "@IMAGE_MIN@", std::to_string(imageMin));
            word = Replaced(std::move(word), "@PACKING@", std::string(CompressionName(packing)));
            words.push_back(std::move(word));
        }
        RunLinkStep(target, words, work);
    }
    std::vector<uint8_t> linked = ReadFile(image);
    // An installer carries its image: nothing of it that is never loaded.
    CutUnloadedTail(linked);
    return linked;
}

}  // namespace qempack
