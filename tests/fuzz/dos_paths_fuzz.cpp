// DOS path expansion and its resolution onto the host file system, over a
// small tree made once in a scratch folder that is also the current
// directory. The first byte picks what the rest is:
//   even: a DOS path as a user might type it at the destination prompt;
//   odd:  a host path below the scratch folder, made canonical and turned
//         into its DOS form.
//
// What must hold, besides never crashing or overrunning a buffer:
// - an expanded path is "X:\...", free of ".", ".." and empty components,
//   and expanding it again changes nothing;
// - a path and its expansion reach the same host entry, or fail alike (a
//   path from the home directory's "~" excepted, which only the expansion
//   gives that meaning);
// - the DOS form of a host entry leads back to that entry and is already
//   in expanded form.
#include <dirent.h>
#include <errno.h>
#include <ftw.h>
#include <limits.h>
#include <signal.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/files.h"
#include "platform/host/paths.h"
#include "platform/short_string.h"

namespace {

std::string gRoot;

void Require(bool holds, const char* what) {
    if (!holds) {
        fprintf(stderr, "broken: %s\n", what);
        abort();
    }
}

void Make(const char* relative, bool directory) {
    const std::string path = gRoot + "/" + relative;
    if (directory) {
        mkdir(path.c_str(), 0755);
    } else {
        FILE* file = fopen(path.c_str(), "w");
        if (file != nullptr) fclose(file);
    }
}

bool SameText(const ShortString& a, const ShortString& b) {
    return a.length == b.length && memcmp(a.text, b.text, a.length) == 0;
}

void CheckExpandedForm(const ShortString& expanded) {
    Require(expanded.length >= 3, "an expansion has a drive and a root");
    Require(expanded.text[1] == ':' && expanded.text[2] == '\\', "an expansion starts X:\\");
    for (uint16_t i = 0; i < expanded.length; ++i) {
        const uint8_t c = expanded.text[i];
        if (i > 0) Require(c != '/', "an expansion separates with \\ only");
    }
    // Components between the backslashes.
    uint16_t begin = 3;
    for (uint16_t i = 3; i <= expanded.length; ++i) {
        if (i < expanded.length && expanded.text[i] != '\\') continue;
        const uint16_t n = static_cast<uint16_t>(i - begin);
        if (i < expanded.length || n > 0) {
            Require(n > 0, "no empty component");
            Require(!(n == 1 && expanded.text[begin] == '.'), "no . component");
            Require(!(n == 2 && expanded.text[begin] == '.' && expanded.text[begin + 1] == '.'),
                    "no .. component");
        }
        begin = static_cast<uint16_t>(i + 1);
    }
}

bool Cut(const ShortString& expanded) {
    return expanded.length == 255;
}

void CheckSameEntry(const ShortString& path, const ShortString& expanded) {
    HostPath a;
    HostPath b;
    const uint16_t codeA = ResolvePath(path, a);
    const uint16_t codeB = ResolvePath(expanded, b);
    Require(codeA == codeB, "a path and its expansion resolve alike");
    if (codeA != 0) return;
    Require(strlen(a.text) < sizeof a.text && strlen(b.text) < sizeof b.text, "terminated");
    Require(a.exists == b.exists, "a path and its expansion agree on existence");
    if (!a.exists) {
        // A new name keeps the case it was typed in.
        Require(strcmp(a.spelled, b.spelled) == 0, "a new name is spelled the same");
        return;
    }
    struct stat sa;
    struct stat sb;
    const bool okA = lstat(a.text, &sa) == 0;
    const bool okB = lstat(b.text, &sb) == 0;
    Require(okA && okB, "an existing entry can be looked at");
    Require(sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino, "the same entry");
}

void FuzzDosPath(const uint8_t* data, size_t size) {
    ShortString path;
    path.length = static_cast<uint8_t>(size > 255 ? 255 : size);
    memcpy(path.text, data, path.length);

    ShortString expanded;
    ExpandPath(path, expanded);
    CheckExpandedForm(expanded);
    if (Cut(expanded)) return;

    ShortString again;
    ExpandPath(expanded, again);
    Require(SameText(again, expanded), "expanding is idempotent");
    // Expanding in place, as the main sequence does, gives the same.
    ShortString inPlace = path;
    ExpandPath(inPlace, inPlace);
    Require(SameText(inPlace, expanded), "expanding in place");

    const bool fromHome = path.length >= 1 && path.text[0] == '~' &&
                          (path.length == 1 || path.text[1] == '\\' || path.text[1] == '/');
    if (!fromHome) CheckSameEntry(path, expanded);
}

void FuzzHostPath(const uint8_t* data, size_t size) {
    std::string host = gRoot + "/";
    for (size_t i = 0; i < size && data[i] != 0; ++i) host += static_cast<char>(data[i]);
    // The platform asks for the DOS form of canonical paths only, as getcwd
    // and the running program's link give them.
    char canonical[PATH_MAX];
    if (realpath(host.c_str(), canonical) == nullptr) return;

    ShortString dos;
    if (!DosFormOf(canonical, dos)) return;
    ShortString expanded;
    ExpandPath(dos, expanded);
    CheckExpandedForm(expanded);
    Require(SameText(expanded, dos), "a DOS form is its own expansion");

    HostPath back;
    Require(ResolvePath(dos, back) == 0 && back.exists, "a DOS form leads back");
    struct stat wanted;
    struct stat reached;
    Require(stat(canonical, &wanted) == 0 && stat(back.text, &reached) == 0,
            "both can be looked at");
    Require(wanted.st_dev == reached.st_dev && wanted.st_ino == reached.st_ino,
            "a DOS form leads back to its entry");
}

int RemoveOne(const char* path, const struct stat*, int, struct FTW*) {
    remove(path);
    return 0;
}

void RemoveScratch() {
    nftw(gRoot.c_str(), RemoveOne, 16, FTW_DEPTH | FTW_PHYS);
}

// The engine does not always end through exit(): scratch trees of runs
// whose process is gone are removed at the next start.
void RemoveStaleScratch() {
    DIR* tmp = opendir("/tmp");
    if (tmp == nullptr) return;
    constexpr char kPrefix[] = "qem-fuzz-paths-";
    while (const dirent* entry = readdir(tmp)) {
        if (strncmp(entry->d_name, kPrefix, sizeof kPrefix - 1) != 0) continue;
        const int pid = atoi(entry->d_name + sizeof kPrefix - 1);
        if (pid > 0 && kill(pid, 0) != 0 && errno == ESRCH) {
            nftw((std::string("/tmp/") + entry->d_name).c_str(), RemoveOne, 16,
                 FTW_DEPTH | FTW_PHYS);
        }
    }
    closedir(tmp);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    RemoveStaleScratch();
    gRoot = "/tmp/qem-fuzz-paths-" + std::to_string(getpid());
    mkdir(gRoot.c_str(), 0755);
    // "~" expands into the scratch tree, never into a real home.
    setenv("HOME", (gRoot + "/work/sub").c_str(), 1);
    atexit(RemoveScratch);
    Make("work", true);
    Make("work/sub", true);
    Make("work/Mixed", true);
    Make("work/mixed", true);
    Make("work/file.txt", false);
    Make("work/FILE.TXT", false);
    Make("work/.hidden", false);
    Make("work/\xc3\xbc\x62\x65r", true);  // "über": CP437 has the u-umlaut
    Make("work/\xe2\x82\xac", false);      // the euro sign: CP437 lacks it
    symlink((gRoot + "/work/sub").c_str(), (gRoot + "/work/link").c_str());
    symlink("/nonexistent/qem", (gRoot + "/work/dangling").c_str());
    if (chdir((gRoot + "/work").c_str()) != 0) abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    if ((data[0] & 1) == 0) {
        FuzzDosPath(data + 1, size - 1);
    } else {
        FuzzHostPath(data + 1, size - 1);
    }
    return 0;
}
