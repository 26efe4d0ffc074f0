/*
 * Turns an installer or a manifest into a list of timed screens by running the release's own
 * install. RecordInstall builds a manifest first when the input holds no package block;
 * RecordBuilt then checks the installer, links a recording program from its block, appends the
 * payload and runs the result; ReadRecording parses the file that the run leaves. Everything made
 * on the way lies in one ScratchDir, which has to last until the recording has been read.
 */
#include "tools/qempack/install_recording.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "tools/qempack/build.h"
#include "tools/qempack/failure.h"
#include "tools/qempack/image_link.h"
#include "tools/qempack/installer_file.h"
#include "tools/qempack/package_block.h"
#include "tools/qempack/run_command.h"
#include "tools/qempack/scratch_files.h"
#include "tools/qempack/target_folder.h"

namespace qempack {
namespace {

namespace fs = std::filesystem;
namespace rf = recording_format;

constexpr const char* kRecordTarget = "record";
constexpr const char* kProgramName = "INSTALL.RUN";
constexpr size_t kChunk = 1 << 20;

// Puts the bytes together lowest first, whatever the host's byte order: 46 00 00 00 in hex gives
// 70. The casts come before the shifts, so that a top byte of 0x80 or more does not reach the sign
// bit of an int.
uint32_t Le32(const uint8_t* at) {
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
           static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24;
}

// The recording program for `block`: linked twice, like an installer, so
// that the payload offset it holds is its own length.
std::vector<uint8_t> LinkRecorder(PackageBlock block, const std::optional<fs::path>& libDir,
                                  const fs::path& work) {
    // The recording folder is used whatever target the block names. The block is passed by value,
    // so setting its offset below leaves the caller's block alone.
    const TargetFolder target = ReadTargetFolder(FindTargetFolder(kRecordTarget, libDir));
    block.payloadOffset = 0;
    const std::vector<uint8_t> first =
        LinkImage(target, EncodeBlock(block), 0, Compression::kNone, work);
    // The first link only serves to learn the length. If it gives 50000 bytes, the second is made
    // with offset 50000 and must be 50000 bytes long too, or the program would look for its
    // payload in the wrong place.
    block.payloadOffset = static_cast<int32_t>(first.size());
    std::vector<uint8_t> image = LinkImage(target, EncodeBlock(block), 0, Compression::kNone, work);
    if (image.size() != first.size()) {
        throw Failure(
            fmt::format("the recording program changed length from {} to {} bytes "
                        "when its payload offset was set",
                        first.size(), image.size()));
    }
    return image;
}

// Writes the image and then all of the installer from its payload offset to its end, so that the
// payload begins at image.size(), the offset LinkRecorder put into the block. O_EXCL refuses a
// file that already exists, and mode 0700 lets the result be run.
void WriteProgram(const fs::path& path, const std::vector<uint8_t>& image,
                  const ByteSource& installer, const Installer& opened) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700);
    if (fd < 0)
        throw Failure(fmt::format("cannot make {}: {}", path.string(), std::strerror(errno)));
    // The descriptor has to be closed before RecordBuilt runs the program: Linux refuses to
    // execute a file that is still open for writing.
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};
    // write may take fewer bytes than it is offered, so this moves on by what was taken, and tries
    // again after a signal.
    auto writeAll = [&](const uint8_t* bytes, size_t size) {
        while (size > 0) {
            const ssize_t n = write(fd, bytes, size);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                throw Failure(
                    fmt::format("cannot write {}: {}", path.string(), std::strerror(errno)));
            }
            bytes += n;
            size -= static_cast<size_t>(n);
        }
    };
    writeAll(image.data(), image.size());
    std::vector<uint8_t> buffer(kChunk);
    // The payload is copied as it stands, packed or not, in pieces of at most 1 MiB: 2.5 MiB makes
    // two full pieces and one of half a MiB.
    for (uint64_t at = opened.payloadOffset; at < opened.fileLength;) {
        const size_t chunk =
            static_cast<size_t>(std::min<uint64_t>(kChunk, opened.fileLength - at));
        if (!installer.Read(at, buffer.data(), chunk)) {
            throw Failure("the installer changed while its payload was read");
        }
        writeAll(buffer.data(), chunk);
        at += chunk;
    }
}

// The folders above the destination, as the user's disk would have them:
// the installer makes only the destination's last folder.
void MakeParents(const fs::path& drive, const std::string& destination) {
    std::string rest = destination;
    // Only the drive letter and colon are cut off; with or without them, the parts below are taken
    // from the folder that stands for the drive.
    if (rest.size() >= 2 && rest[1] == ':') {
        if (rest[0] != 'C' && rest[0] != 'c') return;  // the recording has drive C: only
        rest = rest.substr(2);
    }
    std::vector<std::string> parts;
    std::string part;
    // The backslash added at the end closes the last part. "c:\games/new\demo" gives GAMES, NEW
    // and DEMO: both slashes separate, a to z are raised and empty parts are dropped.
    for (const char c : rest + '\\') {
        if (c != '\\' && c != '/') {
            part += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
            continue;
        }
        if (part == "." || part == "..") return;  // left to the installer to resolve
        if (!part.empty()) parts.push_back(part);
        part.clear();
    }
    fs::path parent = drive;
    // For GAMES, NEW and DEMO this makes GAMES and then GAMES/NEW, each parent before its child.
    // Writing i + 1 on the left keeps an empty list from wrapping below zero, as size() - 1 would.
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        parent /= parts[i];
        std::error_code error;
        fs::create_directory(parent, error);
    }
}

// The installer is read from `installerPath`, while messages show `name`. The two differ for a
// manifest, whose installer is built in the scratch folder under a path the user never gave.
Recording RecordBuilt(const fs::path& installerPath, const std::string& name,
                      const RecordOptions& options, const ScratchDir& work) {
    const FileSource source(installerPath);
    const Installer opened = OpenInstaller(source, name);
    const std::vector<std::string> problems = TableProblems(opened);
    if (!problems.empty()) {
        throw Failure(fmt::format("{}: the file table is damaged, nothing recorded: {}", name,
                                  fmt::join(problems, "; ")));
    }
    // Entry sizes are those of the unpacked data, so the unpacked length is compared: entries of
    // 300 bytes in all need a payload that unpacks to at least 300, however few bytes it takes up
    // in the file.
    if (opened.ImageCut() || opened.unpackedLength < opened.entriesLength) {
        throw Failure(fmt::format("{}: the payload is cut short, nothing recorded", name));
    }
    const fs::path link = work.path() / "link";
    const fs::path drive = work.path() / "drive";
    fs::create_directories(link);
    fs::create_directories(drive);
    const std::vector<uint8_t> image = LinkRecorder(opened.block, options.libDir, link);
    const fs::path program = drive / kProgramName;
    WriteProgram(program, image, source, opened);
    MakeParents(drive, options.destination);
    // Kept beside the drive folder and not in it, so that it is not among the files on the
    // recorded disk.
    const fs::path recording = work.path() / "install.rec";
    try {
        RunCommand({program.string(), recording.string(), options.destination}, drive);
    } catch (const Failure& e) {
        throw Failure(fmt::format("{}: the install could not be recorded: {}", name, e.what()));
    }
    return ReadRecording(recording);
}

}  // namespace

// The file is the magic, then screen records of one fixed length, then an end record; bytes after
// that are not looked at. A recording that is returned has at least one screen, ticks that
// strictly rise and an end later than its last screen.
Recording ReadRecording(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
    auto damaged = [&](const std::string& why) {
        return Failure(fmt::format("{}: the recording is damaged: {}", path.string(), why));
    };
    if (bytes.size() < sizeof rf::kMagic ||
        std::memcmp(bytes.data(), rf::kMagic, sizeof rf::kMagic) != 0) {
        throw damaged("no recording");
    }
    Recording recording{{}, 0, 0};
    size_t at = sizeof rf::kMagic;
    while (true) {
        if (at >= bytes.size()) throw damaged("it has no end");
        const uint8_t* record = bytes.data() + at;
        const size_t left = bytes.size() - at;
        // The disk's share of the time since the record before: at most the
        // time itself.
        auto diskTicksFit = [&](uint32_t tick, uint32_t diskTicks) {
            // Both counters are totals since the start. After a screen at tick 100 with 40 disk
            // ticks, a record at tick 130 may hold 40 to 70 of them. The subtraction is unsigned,
            // so both callers first make sure that the tick has gone forward.
            const uint32_t lastTick = recording.screens.empty() ? 0 : recording.screens.back().tick;
            const uint32_t lastDisk =
                recording.screens.empty() ? 0 : recording.screens.back().diskTicks;
            return diskTicks >= lastDisk && diskTicks - lastDisk <= tick - lastTick;
        };
        // An end record with too few bytes left fails this test and the one for a screen as well,
        // and so is reported as cut short.
        if (record[0] == rf::kEndRecord && left >= rf::kEndRecordBytes) {
            recording.endTick = Le32(record + 1);
            recording.endDiskTicks = Le32(record + 5);
            if (recording.screens.empty() || recording.endTick <= recording.screens.back().tick) {
                throw damaged("it ends before its last screen");
            }
            if (!diskTicksFit(recording.endTick, recording.endDiskTicks)) {
                throw damaged("its end counts more time on the disk than went by");
            }
            if (record[9] != rf::kEndedWell) throw damaged("the install did not end well");
            return recording;
        }
        if (record[0] != rf::kScreenRecord || left < rf::kScreenRecordBytes) {
            throw damaged(fmt::format("a record at byte {} is cut short or unknown", at));
        }
        RecordedScreen screen{};
        screen.tick = Le32(record + 1);
        screen.diskTicks = Le32(record + 5);
        // An equal tick is refused too, since a screen is shown until the next one's tick and
        // would otherwise last no time. The first screen has nothing before it and may stand at
        // tick 0.
        if (!recording.screens.empty() && screen.tick <= recording.screens.back().tick) {
            throw damaged(fmt::format("the screen at byte {} goes back in time", at));
        }
        if (!diskTicksFit(screen.tick, screen.diskTicks)) {
            throw damaged(
                fmt::format("the screen at byte {} counts more time on the disk than went by", at));
        }
        screen.cursorShown = record[9] & rf::kCursorShown;
        screen.cursorUnderline = record[9] & rf::kCursorUnderline;
        screen.cursorColumn = record[10];
        screen.cursorRow = record[11];
        std::memcpy(screen.text.data(), record + 12, rf::kTextBytes);
        std::memcpy(screen.dac.data(), record + 12 + rf::kTextBytes, rf::kDacBytes);
        recording.screens.push_back(screen);
        at += rf::kScreenRecordBytes;
    }
}

Recording RecordInstall(const RecordOptions& options) {
    ScratchDir work;
    bool installer = false;
    {
        const FileSource source(options.input);
        // The magic alone decides, so an installer with a damaged block still counts as one, and
        // OpenInstaller then reports the damage instead of the file being built as a manifest.
        installer = HoldsPackageBlock(source);
    }
    if (installer) return RecordBuilt(options.input, options.input.string(), options, work);
    // A manifest is built as `build` builds it, for its own target.
    BuildOptions build;
    build.manifest = options.input;
    build.out = work.path() / "built.run";
    build.libDir = options.libDir;
    Build(build);
    // The messages name the manifest the user gave, not the built file.
    return RecordBuilt(build.out, options.input.string(), options, work);
}

}  // namespace qempack
