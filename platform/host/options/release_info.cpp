#include "platform/host/options/release_info.h"

#include <stdio.h>
#include <unistd.h>

#include "installer/package.h"
#include "installer/package_format.h"
#include "platform/host/release_table.h"
#include "platform/terminal/cp437.h"

namespace {

namespace pf = package_format;

// A CP437 text of the package, readable on a UTF-8 terminal.
const char* Utf8(const ShortString& text, char* out, size_t cap) {
    // On success the result is the caller's buffer, so it lives only as long as that does; a
    // failed conversion gives a lone "?" for the whole text.
    if (Cp437ToUtf8(text.text, text.length, out, cap) == kNotConvertible) return "?";
    return out;
}

// The size a file has on disk once installed: a word-form file keeps one
// byte of every stored word.
int64_t InstalledSize(const TableEntry& entry) {
    // The length is tested first so that LastChar is never asked about an empty name. A file entry
    // of 1000 bytes whose name ends in "_" counts as 500; a directory is never halved.
    bool wordForm =
        entry.kind == pf::kKindFile && entry.name.length > 0 && LastChar(entry.name) == '_';
    return wordForm ? entry.size / 2 : entry.size;
}

}  // namespace

void WriteUsage(int fd, const char* program) {
    dprintf(fd,
            "usage: %s [--help | --list | --check |\n"
            "        --target DIR [--verbose | --quiet] [--run-viewer]] [--no-window]\n"
            "\n"
            "Without options, run in a terminal, the installer asks on its screen where to\n"
            "install.\n"
            "  --help          what this release is, and these options\n"
            "  --list          the files the release installs (size, tab, name below the\n"
            "                  destination; '-' for a directory, 'link' for a link)\n"
            "  --check         checks the installer file against its checksums and says\n"
            "                  whether it is whole (exit 0) or damaged (exit 1); writes nothing\n"
            "  --target DIR    installs into DIR without the screen and without keys, as Enter\n"
            "                  on DIR in the destination field would (DIR is made if its parent\n"
            "                  exists); the archive copy TEMPINST.QEM is made in the current\n"
            "                  directory and erased at the end\n"
            "  --verbose       with --target: the release and one line per file installed, on\n"
            "                  standard error (a terminal there shows a progress bar otherwise)\n"
            "  --quiet         with --target: nothing but failures\n"
            "  --run-viewer    with --target: runs the release's viewer at the end, as the\n"
            "                  screen does\n"
            "  --no-window     started without a terminal, opens no terminal window for the\n"
            "                  screen and ends with 152 instead\n"
            "A failure ends with \"Runtime error NNN at SSSS:OOOO.\" on standard output, a line\n"
            "on standard error saying what it means, and NNN as the exit code.\n",
            program);
}

void WriteHelp(const uint8_t* package, const char* program) {
    ShortString releaser, date, time;
    TableReleaser(package, releaser);
    ReadTableText(package, pf::kDateAt, pf::kDateTimeCapacity, date);
    ReadTableText(package, pf::kTimeAt, pf::kDateTimeCapacity, time);
    uint32_t files = 0, directories = 0, links = 0;
    int64_t bytes = 0;
    uint16_t count = TableEntryCount(package);
    for (uint32_t at = 1; at <= count; ++at) {
        TableEntry entry;
        ReadTableEntry(package, static_cast<uint16_t>(at), entry);
        // The table's field, or the 64-bit size that stands for it.
        entry.size = EntrySize(static_cast<uint16_t>(at));
        if (entry.kind == pf::kKindDirectory) {
            ++directories;
        } else if (entry.kind == pf::kKindLink) {
            // A link's bytes are its text, which takes no room of a file.
            ++links;
        } else {
            ++files;
            bytes += InstalledSize(entry);
        }
    }
    char r[64], d[64], t[64];
    printf("Release by %s of %s, %s: %u file%s%s%u director%s", Utf8(releaser, r, sizeof r),
           Utf8(date, d, sizeof d), Utf8(time, t, sizeof t), files, files == 1 ? "" : "s",
           links > 0 ? ", " : " and ", directories, directories == 1 ? "y" : "ies");
    if (links > 0) printf(" and %u link%s", links, links == 1 ? "" : "s");
    printf(", %lld bytes once installed.\n\n", static_cast<long long>(bytes));
    fflush(stdout);
    WriteUsage(STDOUT_FILENO, program);
}

void WriteList(const uint8_t* package) {
    InstalledWalk walk;
    StartWalk(walk);
    uint16_t count = TableEntryCount(package);
    for (uint32_t at = 1; at <= count; ++at) {
        TableEntry entry;
        ReadTableEntry(package, static_cast<uint16_t>(at), entry);
        // The table's field, or the 64-bit size that stands for it.
        entry.size = EntrySize(static_cast<uint16_t>(at));
        ShortString installed;
        InstalledName(walk, entry, installed);
        char host[1024];
        if (!HostFormOf(installed, host, sizeof host)) continue;
        if (entry.kind == pf::kKindDirectory) {
            printf("-\t%s\n", host);
        } else if (entry.kind == pf::kKindLink) {
            printf("link\t%s\n", host);
        } else {
            printf("%lld\t%s\n", static_cast<long long>(InstalledSize(entry)), host);
        }
    }
}
