// The reader behind `qempack list`, `check` and `extract`, given a damaged
// installer: any bytes at all, though the seeds are whole installers (a
// stand-in image, a real package block, a payload) for the fuzzer to break.
//
// What must hold: reading either finds an installer or refuses with
// qempack::Failure; what `list` and `check` print carries no code that acts
// on a terminal (a name in a damaged table is the file's, not ours); the
// JSON listing is well-formed JSON; and `extract` writes nothing outside
// the folder it is given, whatever the table says.
#include <dirent.h>
#include <ftw.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tools/qempack/check.h"
#include "tools/qempack/extract.h"
#include "tools/qempack/failure.h"
#include "tools/qempack/installer_file.h"
#include "tools/qempack/listing.h"

namespace {

namespace fs = std::filesystem;

// Empty until LLVMFuzzerInitialize sets it, and unchanged afterwards. The extraction, the search
// for strays and the cleanup at exit all build on this one path.
std::string gScratch;

// Aborts instead of throwing, so no handler for qempack::Failure can swallow a broken rule, and it
// still works where NDEBUG turns assert off.
void Require(bool holds, const char* what) {
    if (!holds) {
        fprintf(stderr, "broken: %s\n", what);
        abort();
    }
}

// Newline is the one control code let through: a tab, a carriage return or DEL fails. Bytes from
// 0x80 up pass, so text outside ASCII may be shown.
void CheckShown(const std::string& text) {
    for (char c : text) {
        // Where char is signed, a byte such as 0xC3 would be negative and fail the comparison with
        // 0x20.
        const auto code = static_cast<unsigned char>(c);
        Require((code >= 0x20 && code != 0x7F) || c == '\n', "no control code is printed");
    }
}

// A strict reader of JSON text, enough to tell whether it is well-formed.
class Json {
  public:
    // Keeps a reference, so the text must outlive the reader.
    explicit Json(const std::string& text) : s_(text) {}
    // The value must use up the whole text: "{} x" stops at offset 3 of 4 and is refused. Good for
    // one call, since at_ is not set back.
    bool Valid() {
        Space();
        if (!Value(0)) return false;
        Space();
        return at_ == s_.size();
    }

  private:
    void Space() {
        while (at_ < s_.size() &&
               (s_[at_] == ' ' || s_[at_] == '\n' || s_[at_] == '\r' || s_[at_] == '\t'))
            ++at_;
    }
    bool Take(char c) {
        if (at_ < s_.size() && s_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }
    // On success at_ stands just behind the value; on failure its place means nothing, as every
    // caller gives up too. The depth limit bounds the recursion: the outermost value has depth 0,
    // so 17 nested brackets pass and an 18th is refused.
    bool Value(int depth) {
        if (depth > 16 || at_ >= s_.size()) return false;
        const char c = s_[at_];
        if (c == '{') return Object(depth);
        if (c == '[') return Array(depth);
        if (c == '"') return String();
        if (c == '-' || (c >= '0' && c <= '9')) return Number();
        for (const char* word : {"true", "false", "null"}) {
            // compare stops at the end of the text, so a cut "tru" simply differs. "nullx" matches
            // here and fails in the caller, which finds x where a comma, a bracket or the end
            // belongs.
            if (s_.compare(at_, std::string(word).size(), word) == 0) {
                at_ += std::string(word).size();
                return true;
            }
        }
        return false;
    }
    bool Object(int depth) {
        ++at_;
        Space();
        // The empty object is settled before the loop, which demands a member after each comma;
        // {"a":1,} therefore fails.
        if (Take('}')) return true;
        do {
            Space();
            if (!String()) return false;
            Space();
            if (!Take(':')) return false;
            Space();
            if (!Value(depth + 1)) return false;
            Space();
        } while (Take(','));
        return Take('}');
    }
    bool Array(int depth) {
        ++at_;
        Space();
        if (Take(']')) return true;
        do {
            Space();
            if (!Value(depth + 1)) return false;
            Space();
        } while (Take(','));
        return Take(']');
    }
    bool Number() {
        Take('-');
        // Taken behind the sign, so that "-07" is caught as well as "07", while a single "0"
        // passes.
        const size_t digits = at_;
        if (Digits() == 0) return false;
        // No leading zeros: "007" is no JSON number.
        if (at_ - digits > 1 && s_[digits] == '0') return false;
        // A fraction has digits after its point.
        return !Take('.') || Digits() > 0;
    }
    size_t Digits() {
        const size_t from = at_;
        while (at_ < s_.size() && s_[at_] >= '0' && s_[at_] <= '9') ++at_;
        return at_ - from;
    }
    bool String() {
        if (!Take('"')) return false;
        while (at_ < s_.size()) {
            const auto c = static_cast<unsigned char>(s_[at_]);
            if (c == '"') {
                ++at_;
                return true;
            }
            if (c < 0x20) return false;
            if (c == '\\') {
                ++at_;
                if (at_ >= s_.size()) return false;
                const char e = s_[at_];
                if (e == 'u') {
                    // at_ stands on the u here, with the four hex digits at at_ + 1 to at_ + 4;
                    // the step of 5 below passes all of them.
                    for (int k = 1; k <= 4; ++k) {
                        if (at_ + k >= s_.size() ||
                            !isxdigit(static_cast<unsigned char>(s_[at_ + k])))
                            return false;
                    }
                    at_ += 5;
                    continue;
                }
                if (std::string("\"\\/bfnrt").find(e) == std::string::npos) return false;
                ++at_;
                continue;
            }
            // Utf8Character moves at_ itself. The next test uses the byte read before that move,
            // so one character is never stepped over twice.
            if (c >= 0x80 && !Utf8Character()) return false;
            if (c < 0x80) ++at_;
        }
        return false;
    }
    bool Utf8Character() {
        const auto lead = static_cast<unsigned char>(s_[at_]);
        // Bytes 0x80 to 0xC1 cannot start a character and give -1. For E2 82 AC, more is 2, both
        // following bytes are checked, and at_ moves by 3.
        const int more = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC2 ? 1 : -1;
        if (more < 0 || lead > 0xF4) return false;
        for (int k = 1; k <= more; ++k) {
            if (at_ + k >= s_.size()) return false;
            const auto c = static_cast<unsigned char>(s_[at_ + k]);
            if (c < 0x80 || c > 0xBF) return false;
        }
        at_ += static_cast<size_t>(more) + 1;
        return true;
    }

    const std::string& s_;
    size_t at_ = 0;
};

int RemoveOne(const char* path, const struct stat*, int, struct FTW*) {
    // A failed removal is ignored: returning anything but 0 would stop the walk and leave the rest
    // behind.
    remove(path);
    return 0;
}

void RemoveTree(const std::string& path) {
    // FTW_DEPTH visits a folder after its contents, since remove needs it empty. FTW_PHYS removes
    // a link itself and never walks into its target. A path that does not exist is no trouble.
    nftw(path.c_str(), RemoveOne, 16, FTW_DEPTH | FTW_PHYS);
}

void RemoveScratch() {
    RemoveTree(gScratch);
}

// The names in the scratch folder besides the extraction's own folder.
std::vector<std::string> Strays() {
    std::vector<std::string> names;
    DIR* dir = opendir(gScratch.c_str());
    if (dir == nullptr) return names;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != ".." && name != "out") names.push_back(name);
    }
    closedir(dir);
    return names;
}

void Extract(const qempack::MemorySource& source, const qempack::Installer& installer) {
    const std::string out = gScratch + "/out";
    try {
        // A refusal may come after some files are written, so the search for strays below runs
        // either way.
        qempack::ExtractInstaller(source, installer, "damaged.run", out, qempack::ExtractOptions{});
    } catch (const qempack::Failure& failure) {
        CheckShown(failure.what());
    }
    Require(Strays().empty(), "extract writes inside its folder only");
    // Leftovers would change what the next input meets, and a finding could then not be repeated
    // from its input alone.
    RemoveTree(out);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // An array, because mkdtemp writes the chosen name over the X's.
    char scratch[] = "/tmp/qem-fuzz-reader-XXXXXX";
    if (mkdtemp(scratch) == nullptr) abort();
    gScratch = scratch;
    // Registered after gScratch was constructed, so the handler runs before that string is
    // destroyed.
    atexit(RemoveScratch);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const qempack::MemorySource source(std::vector<uint8_t>(data, data + size));
    qempack::Installer installer;
    try {
        installer = qempack::OpenInstaller(source, "damaged.run");
    } catch (const qempack::Failure& failure) {
        CheckShown(failure.what());
        // A refusal is a proper outcome for damaged bytes; an exception of another type is not
        // caught and ends the run.
        return 0;
    }
    CheckShown(qempack::ListText(installer));
    const std::string json = qempack::ListJson(installer);
    Require(Json(json).Valid(), "the JSON listing is JSON");
    const qempack::CheckReport report = qempack::CheckInstaller(source, installer);
    CheckShown(qempack::DescribeCheck(report, installer, "damaged.run", true));
    // Tried whatever the check reported, so extraction has to hold its own against damage the
    // check has already found.
    Extract(source, installer);
    return 0;
}
