#include "platform/host/options/payload_check.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "installer/package.h"
#include "installer/package_check.h"
#include "installer/package_format.h"
#include "installer/packing.h"
#include "platform/checksum.h"
#include "platform/host/release_table.h"
#include "platform/payload_decoder.h"
#include "platform/terminal/cp437.h"

namespace {

namespace pf = package_format;

uint8_t gChunk[65536];

// Reads up to `count` bytes, as many as there are; -1 on a read error.
ssize_t ReadSome(int fd, uint8_t* into, size_t count) {
    size_t got = 0;
    while (got < count) {
        ssize_t n = read(fd, into + got, count - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

// The payload's bytes as installed: read as they are, or decoded from the
// packed stream behind the image, as separation would decode them.
struct PayloadReader {
    int fd;
    bool packed;
    int64_t packedLeft;  // stream bytes not yet read from the file
    int64_t decoded;     // bytes the stream gave so far
    uint16_t inAt;
    uint16_t inEnd;
    bool stalled;
    bool ended;
    bool broken;  // damaged, cut short, or bytes over
};

uint8_t gPacked[4096];

// Up to `count` decoded bytes; fewer when the stream ends, is cut or
// damaged (`broken` says which of these it was not), -1 on a read error.
ssize_t ReadDecoded(PayloadReader& reader, uint8_t* into, size_t count) {
    size_t got = 0;
    while (got < count && !reader.ended && !reader.broken) {
        if ((reader.inAt == reader.inEnd || reader.stalled) && reader.packedLeft > 0) {
            uint16_t kept = static_cast<uint16_t>(reader.inEnd - reader.inAt);
            memmove(gPacked, gPacked + reader.inAt, kept);
            size_t room = sizeof gPacked - kept;
            size_t want = reader.packedLeft < static_cast<int64_t>(room)
                              ? static_cast<size_t>(reader.packedLeft)
                              : room;
            ssize_t read = ReadSome(reader.fd, gPacked + kept, want);
            if (read < 0) return -1;
            // A file shorter than its stream: the stream is cut there.
            reader.packedLeft = static_cast<size_t>(read) < want ? 0 : reader.packedLeft - read;
            reader.inAt = 0;
            reader.inEnd = static_cast<uint16_t>(kept + read);
        }
        uint16_t used = 0;
        uint16_t made = 0;
        size_t room = count - got < 32768 ? count - got : 32768;
        uint8_t step =
            DecodeStep(gPacked + reader.inAt, static_cast<uint16_t>(reader.inEnd - reader.inAt),
                       used, into + got, static_cast<uint16_t>(room), made);
        reader.inAt = static_cast<uint16_t>(reader.inAt + used);
        got += made;
        reader.decoded += made;
        if (step == kDecodeDamaged) reader.broken = true;
        if (step == kDecodeEnd) reader.ended = true;
        reader.stalled = used == 0 && made == 0;
        if (step == kDecodeMore && reader.stalled &&
            (reader.packedLeft == 0 || reader.inEnd - reader.inAt == sizeof gPacked)) {
            reader.broken = true;
        }
    }
    return static_cast<ssize_t>(got);
}

ssize_t ReadPayload(PayloadReader& reader, uint8_t* into, size_t count) {
    return reader.packed ? ReadDecoded(reader, into, count) : ReadSome(reader.fd, into, count);
}

// A file's name alone could read as a place ("in Qatar"): it is quoted,
// with the folders it lies in.
int Damaged(const char* why, const ShortString* name) {
    char host[1024] = "";
    if (name != nullptr) HostFormOf(*name, host, sizeof host);
    if (name != nullptr) {
        printf("damaged: %s the file \"%s\"; download the installer again\n", why, host);
    } else {
        printf("damaged: %s; download the installer again\n", why);
    }
    return 1;
}

// What the block check found, in the words of a damaged download.
const char* BlockFaultWords(uint8_t fault) {
    switch (fault) {
        case kBlockCutShort:
            return "its package block is cut short inside its header or file table";
        case kBlockTextTooLong:
            return "a text of its package block is longer than its field";
        case kBlockViewerName:
            return "its viewer is not a path of plain names below the destination";
        case kBlockEntryName:
            return "its file table holds a name that is not a plain name (a path, a drive, "
                   "\".\" or \"..\", or a control character):";
        case kBlockEntryKind:
            return "its file table holds an entry that is neither file, directory nor link:";
        case kBlockEntrySize:
            return "its file table holds a size that no entry can have:";
        case kBlockEntryOffset:
            return "its file table's offsets do not follow the sizes before them at";
        case kBlockTooLarge:
            return "its file table's entries reach beyond the longest file this installer makes";
        case kBlockRecordList:
            return "a record of its package block reaches behind the block, or the record list "
                   "has no end";
        case kBlockPackingMethod:
            return "its payload is packed in a way this installer cannot decode";
        case kBlockPackingLength:
            return "its packing record gives another decoded length than the file table's "
                   "entries add up to";
        case kBlockSecondNames:
            return "its record of second names (hard links) names no file before them";
        case kBlockEntrySizes:
            return "its record of 64-bit sizes does not agree with its file table";
    }
    return "its package block is damaged";
}

// A name of a damaged table, quoted as the table holds it: control codes
// and quotes as \xNN, so that none acts on the terminal that shows it.
void QuotedName(const ShortString& name, char* out, size_t cap) {
    size_t at = 0;
    out[at++] = '"';
    for (uint8_t i = 0; i < name.length && at + 8 < cap; ++i) {
        const uint8_t c = name.text[i];
        if (c < 0x20 || c == 0x7F || c == '"') {
            at += static_cast<size_t>(snprintf(out + at, cap - at, "\\x%02X", c));
        } else if (c < 0x80 || Cp437ToUtf8(&c, 1, out + at, cap - at) == kNotConvertible) {
            out[at++] = static_cast<char>(c < 0x80 ? c : '?');
        } else {
            at += strlen(out + at);
        }
    }
    out[at++] = '"';
    out[at] = '\0';
}

}  // namespace

int ReportDamagedBlock(FILE* to) {
    BlockCheck check;
    CheckPackageBlock(check);
    if (check.fault == kBlockSound) return 0;
    char name[1024] = "";
    if (check.entry != 0) {
        ShortString stored;
        EntryName(check.entry, stored);
        char quoted[1000];
        QuotedName(stored, quoted, sizeof quoted);
        snprintf(name, sizeof name, " entry %u %s", check.entry, quoted);
    }
    fprintf(to, "damaged: %s%s; download the installer again\n", BlockFaultWords(check.fault),
            name);
    return 1;
}

int CheckOwnPayload(const uint8_t* package) {
    // Nothing else of the block is read before it is known to hold
    // together, as the install reads nothing of it before.
    if (ReportDamagedBlock(stdout) != 0) return 1;
    int fd = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    struct stat status;
    if (fd < 0 || fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        printf("cannot check: the installer file cannot be read (%s)\n", strerror(errno));
        if (fd >= 0) close(fd);
        return 1;
    }
    int32_t offset = TablePayloadOffset(package);
    if (offset < 0 || status.st_size < offset ||
        lseek(fd, offset, SEEK_SET) != static_cast<off_t>(offset)) {
        close(fd);
        return Damaged("the installer is cut short inside its program", nullptr);
    }
    Packing packing;
    ReadPacking(packing);
    PayloadReader reader{
        fd, packing.method != kPackingNone, packing.packedLength, 0, 0, 0, true, false, false};
    if (reader.packed && !DecoderKnows(packing.method)) {
        close(fd);
        return Damaged("its payload is packed in a way this installer cannot decode", nullptr);
    }
    if (reader.packed) StartDecoder(packing.method);
    uint16_t count = TableEntryCount(package);
    uint32_t files = 0;
    int64_t bytes = 0;
    // Entries in table order, each file's bytes straight after the one
    // before; bytes behind the last entry belong to none and are not read,
    // as the install does not read them.
    InstalledWalk walk;
    StartWalk(walk);
    for (uint32_t at = 1; at <= count; ++at) {
        TableEntry entry;
        ReadTableEntry(package, static_cast<uint16_t>(at), entry);
        ShortString stored;
        LogLineOf(walk, entry, stored);
        ShortString installed;
        InstalledName(walk, entry, installed);
        if (entry.kind == pf::kKindDirectory) continue;
        ++files;
        uint32_t crc = kCrcStart;
        int64_t left = EntrySize(static_cast<uint16_t>(at));
        while (left > 0) {
            size_t want = left < static_cast<int64_t>(sizeof gChunk) ? static_cast<size_t>(left)
                                                                     : sizeof gChunk;
            ssize_t got = ReadPayload(reader, gChunk, want);
            if (got < 0) {
                printf("cannot check: reading the installer file failed (%s)\n", strerror(errno));
                close(fd);
                return 1;
            }
            if (static_cast<size_t>(got) < want) {
                close(fd);
                return Damaged(reader.broken && reader.packedLeft > 0
                                   ? "the packed payload does not decode in"
                                   : "the installer is cut short in",
                               &stored);
            }
            for (size_t done = 0; done < want;) {
                size_t step = want - done < 32768 ? want - done : 32768;
                crc = UpdateCrc(crc, gChunk + done, static_cast<uint16_t>(step));
                done += step;
            }
            left -= static_cast<int64_t>(want);
            bytes += static_cast<int64_t>(want);
        }
        if (crc != entry.checksum) {
            close(fd);
            return Damaged("the checksum does not match in", &stored);
        }
    }
    // The stream must end where its record says, with the length it gives:
    // the install refuses one that does not.
    while (reader.packed && !reader.ended && !reader.broken) {
        if (ReadDecoded(reader, gChunk, sizeof gChunk) < 0) {
            printf("cannot check: reading the installer file failed (%s)\n", strerror(errno));
            close(fd);
            return 1;
        }
    }
    if (reader.packed && (reader.broken || reader.packedLeft != 0 || reader.inAt != reader.inEnd ||
                          reader.decoded != packing.decodedLength)) {
        close(fd);
        return Damaged("the packed payload does not decode to the length it should", nullptr);
    }
    close(fd);
    printf("whole: %u file%s, %lld bytes, every checksum matches\n", files, files == 1 ? "" : "s",
           static_cast<long long>(bytes));
    return 0;
}
