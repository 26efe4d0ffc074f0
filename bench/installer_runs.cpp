// The installer's benchmarks, each against a peer measured in the same run:
//
// - throughput: a release of one large file, and one of many small files in
//   directory entries, built with qempack and installed on a memory disk in
//   a pseudo-terminal. The installer's time for the payload is the run minus
//   the same run with a one-byte payload, so that its fixed fades cancel
//   out; it is set against two plain `cp` of the payload (the two copies the
//   installer makes are its floor) and against a makeself installer of the
//   same files (no compression, no checksums, run with --noexec --target),
//   whose own one-byte run is taken off the same way. A scale row repeats
//   the many-files shape at growing sizes, with the time per file. A folder
//   row puts every file of a release into one directory, made by the install
//   or already holding thousands of other files: there too the time per
//   file must not grow with the number of names beside it.
// - room: the most room the install of the large release, and of the many
//   small files, takes at any moment (the installed files, and whatever the
//   installer keeps beside them meanwhile) over the payload's size, beside
//   makeself's unpack with --target.
// - memory: the installer's peak resident set for the sample and for the
//   large release, and its heap allocations (run_meter.cpp).
// - terminal output: the bytes the installer's own code sends for the
//   sample, for each fade step and for the whole install, against a plain
//   full redraw of every cell per frame (terminal_frames_main.cpp).
// - compression: the sample, the many-files shape and a real game's data
//   (a Debian package's tree) packed with zstd, side by side with makeself
//   uncompressed and with gzip, xz and zstd (and 7-Zip's console SFX, its
//   size alone): installer sizes, the time of a
//   whole install from a script (--target) against makeself's unpack, the
//   build times, and the packed installer's peak resident set and heap
//   allocations, also for packed payloads of growing size.
// - peers: real trees (zoneinfo, terminfo) and the 6 GiB release, built
//   with `qempack init` and `build` alone, beside makeself at gzip, xz and
//   zstd and 7-Zip's console SFX: installer bytes and the time of a whole
//   install from a script, each against makeself gzip's.
//
// Figures go to standard output as lines for people and to --json as JSON.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/run_meter.h"
#include "installer/package_format.h"
#include "tests/harness/pty_harness.h"

namespace {

namespace fs = std::filesystem;
namespace pf = package_format;
using Clock = std::chrono::steady_clock;

struct Options {
    std::string qempack = QEMPACK_EXE;  // another build's, to set two side by side
    std::string sample = QEM_SAMPLE_INSTALLER;
    std::string frames = QEM_FRAMES_EXE;
    std::string meter = QEM_RUN_METER;
    std::string json;
    fs::path scratch;  // a memory disk when it has the room
    uint64_t bigBytes = 1ull << 30;
    // A release past every 32-bit field; sparse, so that it costs the disk
    // a few blocks wherever it is copied.
    uint64_t hugeBytes = 6ull << 30;
    int smallFiles = 10000;
    int filesPerDirectory = 100;
    std::vector<int> scaleFiles = {1000, 10000, 64000};
    std::vector<int> folderFiles = {65000};
    int existingFiles = 40000;  // already in the folder, for the second folder row
    int repeat = 3;
    bool terminal = true;
    bool compression = true;
    // The Debian package whose tree is the mixed release: a game's data of
    // about 20 MB, images, sounds, music, levels and texts.
    std::string mixedPackage = "pingus-data";
    std::string mixedFolder = "usr/share/games/pingus/data";
    fs::path cache = QEM_BENCH_CACHE;  // where the package is kept between runs
    // Real trees as this machine has them, released beside makeself and
    // 7-Zip (and the 6 GiB release, when that row is on).
    bool peers = true;
    std::vector<std::pair<std::string, fs::path>> peerTrees = {{"zoneinfo", "/usr/share/zoneinfo"},
                                                               {"terminfo", "/usr/share/terminfo"}};
};

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Runs a program to its end, its output thrown away; throws when it fails.
double TimeTool(const std::vector<std::string>& argv, const fs::path& cwd = {}) {
    const Clock::time_point start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const double seconds = Seconds(Clock::now() - start);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error(argv[0] + std::string(" failed"));
    }
    return seconds;
}

// Runs a program to its end and gives its standard output; throws when it
// fails.
std::string ToolOutput(const std::vector<std::string>& argv) {
    std::string command;
    for (const std::string& a : argv) command += "'" + a + "' ";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) throw std::runtime_error(argv[0] + std::string(" did not start"));
    std::string out;
    char chunk[4096];
    for (size_t n; (n = fread(chunk, 1, sizeof chunk, pipe)) > 0;) out.append(chunk, n);
    if (pclose(pipe) != 0) throw std::runtime_error(argv[0] + std::string(" failed"));
    return out;
}

// Bytes that differ from one mebibyte to the next, written in big blocks.
void MakeBigFile(const fs::path& path, uint64_t size) {
    std::vector<char> block(1 << 20);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 131) >> 3);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (uint64_t done = 0, k = 0; done < size; ++k) {
        block[0] = static_cast<char>(k);
        block[1] = static_cast<char>(k >> 8);
        const uint64_t n = std::min<uint64_t>(block.size(), size - done);
        out.write(block.data(), static_cast<std::streamsize>(n));
        done += n;
    }
}

// A release on disk: its tree of files (also what makeself packs) and the
// qempack manifest that lists it in order.
struct Tree {
    fs::path root;
    std::string entries = {};  // TOML
    uint64_t bytes = 0;
    int files = 0;
};

void AddFile(Tree& tree, const std::string& relative, const std::string& name) {
    tree.entries += "\n[[entry]]\nkind = \"file\"\nname = \"" + name + "\"\nsource = '" +
                    (tree.root / relative).string() + "'\n";
    tree.bytes += fs::file_size(tree.root / relative);
    ++tree.files;
}

Tree OneFile(const fs::path& root, uint64_t size) {
    Tree tree;
    tree.root = root;
    fs::create_directories(root);
    MakeBigFile(root / "BIG.DAT", size);
    AddFile(tree, "BIG.DAT", "BIG.DAT");
    return tree;
}

// A file of `size` bytes that is one hole but for a page of data in its
// middle, as a disk image or a database file often is.
Tree SparseFile(const fs::path& root, uint64_t size) {
    Tree tree;
    tree.root = root;
    fs::create_directories(root);
    const fs::path path = root / "SPARSE.DAT";
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const std::string page(4096, 'x');
    if (fd < 0 || pwrite(fd, page.data(), page.size(), static_cast<off_t>(size / 2)) < 0 ||
        ftruncate(fd, static_cast<off_t>(size)) != 0) {
        throw std::runtime_error("cannot make " + path.string());
    }
    close(fd);
    AddFile(tree, "SPARSE.DAT", "SPARSE.DAT");
    return tree;
}

Tree SmallFiles(const fs::path& root, int files, int perDirectory) {
    Tree tree;
    tree.root = root;
    uint32_t seed = 12345;
    for (int i = 0; i < files; ++i) {
        if (i % perDirectory == 0) {
            char dir[16];
            snprintf(dir, sizeof dir, "D%04d", i / perDirectory);
            fs::create_directories(root / dir);
            tree.entries +=
                std::string("\n[[entry]]\nkind = \"directory\"\nname = \"") + dir + "\"\n";
        }
        char dir[16], name[16];
        snprintf(dir, sizeof dir, "D%04d", i / perDirectory);
        snprintf(name, sizeof name, "F%04d.DAT", i % perDirectory);
        seed = seed * 1103515245u + 12345u;
        const size_t size = 1 + (seed >> 8) % 4096;
        std::string bytes(size, '\0');
        for (size_t k = 0; k < size; ++k) bytes[k] = static_cast<char>(seed + k * 7);
        WriteAll(root / dir / name, bytes);
        AddFile(tree, std::string(dir) + "/" + name, name);
    }
    return tree;
}

// Every file in one directory entry, ALL: small files of 1 to 512 bytes.
Tree OneFolder(const fs::path& root, int files) {
    Tree tree;
    tree.root = root;
    fs::create_directories(root / "ALL");
    tree.entries += "\n[[entry]]\nkind = \"directory\"\nname = \"ALL\"\n";
    uint32_t seed = 54321;
    for (int i = 0; i < files; ++i) {
        char name[24];
        snprintf(name, sizeof name, "F%05d.DAT", i);
        seed = seed * 1103515245u + 12345u;
        WriteAll(root / "ALL" / name, std::string(1 + (seed >> 8) % 512, static_cast<char>(seed)));
        AddFile(tree, std::string("ALL/") + name, name);
    }
    return tree;
}

// Files of other names, empty, in `dir`: what a folder already holds.
void FillFolder(const fs::path& dir, int files) {
    fs::create_directories(dir);
    for (int i = 0; i < files; ++i) {
        char name[24];
        snprintf(name, sizeof name, "OLD%05d.DAT", i);
        const int fd = open((dir / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) throw std::runtime_error("cannot make " + (dir / name).string());
        close(fd);
    }
}

fs::path BuildInstaller(const Options& o, const Tree& tree, const fs::path& out,
                        const std::string& settings = "", double* seconds = nullptr) {
    const fs::path manifest = out.parent_path() / (out.stem().string() + ".toml");
    WriteAll(out.parent_path() / "blank.bin", std::string(4000, '\0'));
    WriteAll(manifest,
             "target = \"host\"\nreleaser = \"BENCH\"\ndate = \"28-02-98\"\ntime = \"02:20\"\n"
             "viewer = '\\NONE.EXE'\nsplash = \"blank.bin\"\n" +
                 settings + tree.entries);
    const double took = TimeTool({o.qempack, "build", "-q", manifest.string(), "-o", out.string()});
    if (seconds != nullptr) *seconds = took;
    return out;
}

// One run of an installer in a pseudo-terminal, typed through as a user
// would; the times are taken as each stage shows.
struct Run {
    double total = 0;       // start to end
    double separated = 0;   // start until the payload is copied out
    double extraction = 0;  // the key at the release panel until "done!"
    int exitCode = -1;
    uint64_t terminalBytes = 0;
};

// `prepare` fills the start folder before the clock starts.
using Prepare = std::function<void(const fs::path& start)>;

Run RunInstaller(const fs::path& installer, const fs::path& start,
                 std::vector<std::pair<std::string, std::string>> env = {},
                 const Prepare& prepare = {}) {
    fs::remove_all(start);
    fs::create_directories(start);
    if (prepare) prepare(start);
    qemtest::SpawnOptions spawn;
    spawn.argv = {installer.string()};
    spawn.cwd = start.string();
    spawn.env = std::move(env);
    spawn.stdoutPath = (start.parent_path() / (start.filename().string() + ".stdout")).string();
    constexpr qemtest::Millis kLong{900000};
    Run run;
    const Clock::time_point begin = Clock::now();
    qemtest::PtyProgram program(std::move(spawn));
    auto shows = [&program, kLong](const char* text) {
        if (!program.WaitForText(text, kLong)) {
            throw std::runtime_error(std::string("never showed \"") + text + "\":\n" +
                                     program.screen().Dump());
        }
    };
    shows("file allocation index read...");
    run.separated = Seconds(Clock::now() - begin);
    if (!program.WaitFor(
            [](const qemtest::Screen& s) { return s.Contains("destination") && s.CursorVisible(); },
            kLong)) {
        throw std::runtime_error("no editor:\n" + program.screen().Dump());
    }
    program.Send("DEST\r");
    shows("hit a key to start unpacking...");
    program.Send(" ");
    const Clock::time_point unpacking = Clock::now();
    shows("done!  press any key to exit!");
    run.extraction = Seconds(Clock::now() - unpacking);
    program.Send(" ");
    // A viewer that waits for a key gets one every 200 ms of the clock (not
    // of pumping, which returns at each frame of the fade before it).
    const Clock::time_point giveUp = Clock::now() + std::chrono::seconds(120);
    Clock::time_point nextKey = Clock::now() + std::chrono::milliseconds(200);
    while (program.Running() && Clock::now() < giveUp) {
        program.Pump(qemtest::Millis{50});
        if (Clock::now() >= nextKey && program.Running()) {
            program.Send(" ");
            nextKey = Clock::now() + std::chrono::milliseconds(200);
        }
    }
    const qemtest::ExitStatus status = program.WaitExit(kLong);
    run.total = Seconds(Clock::now() - begin);
    run.exitCode = status.exited ? status.code : -1;
    run.terminalBytes = program.Output().size();
    if (run.exitCode != 0) throw std::runtime_error("installer ended with " + status.Describe());
    return run;
}

// ---- JSON ---------------------------------------------------------------

class Json {
  public:
    Json& Set(const std::string& key, double value) {
        char text[64];
        snprintf(text, sizeof text, "%.6g", value);
        return Raw(key, text);
    }
    Json& Set(const std::string& key, uint64_t value) { return Raw(key, std::to_string(value)); }
    Json& Set(const std::string& key, const std::string& value) {
        return Raw(key, "\"" + value + "\"");
    }
    Json& Set(const std::string& key, const Json& value) { return Raw(key, value.Text()); }
    Json& Raw(const std::string& key, const std::string& text) {
        fields_.emplace_back(key, text);
        return *this;
    }
    double Number(const std::string& key) const {
        for (const auto& [name, text] : fields_) {
            if (name == key) return std::stod(text);
        }
        throw std::runtime_error("no " + key);
    }
    std::string Text(int indent = 0) const {
        std::string pad(static_cast<size_t>(indent) + 2, ' ');
        std::string out = "{";
        for (size_t i = 0; i < fields_.size(); ++i) {
            out += (i == 0 ? "\n" : ",\n") + pad + "\"" + fields_[i].first +
                   "\": " + Indented(fields_[i].second, indent + 2);
        }
        return out + "\n" + std::string(static_cast<size_t>(indent), ' ') + "}";
    }

  private:
    static std::string Indented(const std::string& text, int indent) {
        std::string out;
        for (char c : text) {
            out += c;
            if (c == '\n') out += std::string(static_cast<size_t>(indent), ' ');
        }
        return out;
    }
    std::vector<std::pair<std::string, std::string>> fields_;
};

// ---- Throughput ---------------------------------------------------------

Json Throughput(const Options& o, const std::string& what, const fs::path& work, const Tree& tree,
                const Tree& tiny, const Prepare& prepare = {}) {
    const fs::path installer = BuildInstaller(o, tree, work / "release.run");
    const fs::path tinyInstaller = BuildInstaller(o, tiny, work / "tiny.run");
    const fs::path start = work / "start";

    std::vector<double> totals, tinyTotals, separations, tinySeparations, extractions,
        tinyExtractions, cps, makeselfs, tinyMakeselfs, terminalBytes;
    for (int r = 0; r < o.repeat; ++r) {
        const Run big = RunInstaller(installer, start, {}, prepare);
        totals.push_back(big.total);
        terminalBytes.push_back(static_cast<double>(big.terminalBytes));
        separations.push_back(big.separated);
        extractions.push_back(big.extraction);
        fs::remove_all(start);
        const Run small = RunInstaller(tinyInstaller, start, {}, prepare);
        tinyTotals.push_back(small.total);
        tinySeparations.push_back(small.separated);
        tinyExtractions.push_back(small.extraction);
        fs::remove_all(start);
    }

    // Two copies of the payload, as the installer makes them: out of the
    // release into a temporary copy, and from there into the destination.
    for (int r = 0; r < o.repeat; ++r) {
        fs::remove_all(work / "cp");
        fs::create_directories(work / "cp");
        double seconds = TimeTool({"cp", "-r", tree.root.string(), (work / "cp/a").string()});
        seconds += TimeTool({"cp", "-r", (work / "cp/a").string(), (work / "cp/b").string()});
        cps.push_back(seconds);
    }
    fs::remove_all(work / "cp");

    const fs::path self = work / "makeself.run";
    const fs::path tinySelf = work / "makeself-tiny.run";
    for (const auto& [from, to] : {std::pair{tree.root, self}, std::pair{tiny.root, tinySelf}}) {
        TimeTool({"makeself", "--nocomp", "--nomd5", "--nocrc", "--nox11", "--quiet", from.string(),
                  to.string(), "bench", "true"});
    }
    for (int r = 0; r < o.repeat; ++r) {
        fs::remove_all(work / "ms");
        makeselfs.push_back(TimeTool(
            {self.string(), "--noexec", "--quiet", "--nox11", "--target", (work / "ms").string()}));
        fs::remove_all(work / "ms");
        tinyMakeselfs.push_back(TimeTool({tinySelf.string(), "--noexec", "--quiet", "--nox11",
                                          "--target", (work / "ms").string()}));
        fs::remove_all(work / "ms");
    }

    const double marginal = Median(totals) - Median(tinyTotals);
    const double separation = Median(separations) - Median(tinySeparations);
    const double extraction = Median(extractions) - Median(tinyExtractions);
    const double cp = Median(cps);
    const double makeself = Median(makeselfs) - Median(tinyMakeselfs);
    const double mib = static_cast<double>(tree.bytes) / (1 << 20);
    printf("%s: %d files, %.1f MiB\n", what.c_str(), tree.files, mib);
    printf(
        "  installer  %.3f s for the payload (%.0f MiB/s): separation %.3f s, extraction %.3f s\n",
        marginal, mib / marginal, separation, extraction);
    printf("  2 x cp     %.3f s   installer / 2 x cp   = %.2f\n", cp, marginal / cp);
    printf("  makeself   %.3f s   installer / makeself = %.2f\n", makeself, marginal / makeself);
    printf("  terminal   %.0f bytes for the whole install\n", Median(terminalBytes));
    Json json;
    json.Set("files", static_cast<uint64_t>(tree.files))
        .Set("payload_bytes", tree.bytes)
        .Set("installer_run_s", Median(totals))
        .Set("installer_tiny_run_s", Median(tinyTotals))
        .Set("installer_payload_s", marginal)
        .Set("installer_payload_mib_per_s", mib / marginal)
        .Set("installer_separation_s", separation)
        .Set("installer_extraction_s", extraction)
        .Set("two_cp_s", cp)
        .Set("makeself_run_s", Median(makeselfs))
        .Set("makeself_tiny_run_s", Median(tinyMakeselfs))
        .Set("makeself_payload_s", makeself)
        .Set("ratio_to_two_cp", marginal / cp)
        .Set("ratio_to_makeself", marginal / makeself)
        .Set("installer_terminal_bytes", Median(terminalBytes))
        .Set("repeats", static_cast<uint64_t>(o.repeat));
    return json;
}

// The release of 6 GiB, stored and packed: the installer's bytes on disk,
// its build and install times and the disk the installed file takes. (The
// peers are not here: makeself's tar writes every zero of a file it does
// not know is sparse, which measures the disk and nothing of the tools.
// The peers row of the same release tells tar to record the holes.)
Json HugeRow(const Options& o, const fs::path& work) {
    const Tree huge = SparseFile(work / "tree", o.hugeBytes);
    Json row;
    row.Set("payload_bytes", huge.bytes);
    printf("a release of %.1f GiB, one sparse file\n", static_cast<double>(huge.bytes) / (1 << 30));
    for (const auto& [name, settings] :
         {std::pair{"stored", "compression = \"none\"\n"},
          std::pair{"zstd", "compression = \"zstd\"\nlevel = 3\n"}}) {
        double built = 0;
        const fs::path installer =
            BuildInstaller(o, huge, work / (std::string(name) + ".run"), settings, &built);
        struct stat status;
        stat(installer.c_str(), &status);
        std::vector<double> totals;
        uint64_t installedDisk = 0;
        for (int r = 0; r < o.repeat; ++r) {
            totals.push_back(RunInstaller(installer, work / "start").total);
            struct stat out;
            if (stat((work / "start/DEST/SPARSE.DAT").c_str(), &out) == 0) {
                installedDisk = static_cast<uint64_t>(out.st_blocks) * 512;
            }
            fs::remove_all(work / "start");
        }
        printf(
            "  %-6s installer %llu bytes (%llu on disk), built in %.3f s, installed in %.3f s "
            "(%llu bytes on disk)\n",
            name, static_cast<unsigned long long>(status.st_size),
            static_cast<unsigned long long>(status.st_blocks) * 512, built, Median(totals),
            static_cast<unsigned long long>(installedDisk));
        Json packing;
        packing.Set("installer_bytes", static_cast<uint64_t>(status.st_size))
            .Set("installer_disk_bytes", static_cast<uint64_t>(status.st_blocks) * 512)
            .Set("build_s", built)
            .Set("installer_run_s", Median(totals))
            .Set("installed_disk_bytes", installedDisk)
            .Set("repeats", static_cast<uint64_t>(o.repeat));
        row.Set(name, packing);
        fs::remove(installer);
    }
    fs::remove_all(work);
    return row;
}

// The time per file of a row, beside the peers'.
Json PerFile(Json row, int files) {
    const double perFile = row.Number("installer_payload_s") / files;
    printf("  per file   %.1f us (makeself %.1f us, 2 x cp %.1f us)\n", perFile * 1e6,
           row.Number("makeself_payload_s") / files * 1e6, row.Number("two_cp_s") / files * 1e6);
    row.Set("installer_s_per_file", perFile)
        .Set("makeself_s_per_file", row.Number("makeself_payload_s") / files)
        .Set("two_cp_s_per_file", row.Number("two_cp_s") / files);
    return row;
}

// ---- Room ---------------------------------------------------------------

// The blocks the files below `dir` take, as the installer and makeself
// change them: entries that come and go meanwhile are counted or not.
uint64_t AllocatedBelow(const fs::path& dir) {
    uint64_t bytes = 0;
    std::error_code error;
    fs::recursive_directory_iterator it(dir, error);
    for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        struct stat status;
        if (lstat(it->path().c_str(), &status) == 0) {
            bytes += static_cast<uint64_t>(status.st_blocks) * 512;
        }
    }
    return bytes;
}

// The most room the command takes below `dir` while it runs, polled every
// 200 us. Counted from the files themselves rather than from the disk's
// free room, which other programs on the machine change too; so a command
// that kept something outside `dir` would not show it (neither does: the
// installer keeps its archive copy in the directory it starts in, and
// makeself with --target unpacks straight into it).
uint64_t PeakRoom(const std::vector<std::string>& argv, const fs::path& cwd, const fs::path& dir) {
    std::atomic<bool> done{false};
    std::atomic<uint64_t> most{0};
    std::thread poller([&] {
        while (!done.load()) {
            const uint64_t now = AllocatedBelow(dir);
            if (now > most.load()) most.store(now);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    try {
        TimeTool(argv, cwd);
    } catch (...) {
        done.store(true);
        poller.join();
        throw;
    }
    done.store(true);
    poller.join();
    return std::max(most.load(), AllocatedBelow(dir));
}

// Against the payload's size, for the installer of `work`/release.run and
// makeself's installer `work`/makeself.run (both as Throughput left them).
Json RoomRow(const Options& o, const std::string& what, const fs::path& work, const Tree& tree) {
    const fs::path start = work / "room";
    std::vector<double> ours, theirs;
    for (int r = 0; r < o.repeat; ++r) {
        fs::remove_all(start);
        fs::create_directories(start);
        ours.push_back(static_cast<double>(PeakRoom(
            {(work / "release.run").string(), "--target", "DEST", "--quiet"}, start, start)));
        fs::remove_all(start);
        fs::create_directories(start);
        theirs.push_back(
            static_cast<double>(PeakRoom({(work / "makeself.run").string(), "--noexec", "--quiet",
                                          "--nox11", "--target", (start / "DEST").string()},
                                         start, start)));
    }
    fs::remove_all(start);
    const double bytes = static_cast<double>(tree.bytes);
    const double ratio = Median(ours) / bytes;
    const double selfRatio = Median(theirs) / bytes;
    printf("room, %s: peak extra room %.2f x the payload (makeself --target %.2f x)\n",
           what.c_str(), ratio, selfRatio);
    Json json;
    json.Set("payload_bytes", tree.bytes)
        .Set("installer_peak_bytes", static_cast<uint64_t>(Median(ours)))
        .Set("makeself_peak_bytes", static_cast<uint64_t>(Median(theirs)))
        .Set("installer_peak_to_payload", ratio)
        .Set("makeself_peak_to_payload", selfRatio)
        .Set("repeats", static_cast<uint64_t>(o.repeat));
    return json;
}

// ---- Memory -------------------------------------------------------------

Json Metered(const Options& o, const fs::path& installer, const fs::path& start,
             const std::string& what) {
    const fs::path file = start.parent_path() / "meter.bin";
    fs::remove(file);
    const Run run = RunInstaller(installer, start,
                                 {{"LD_PRELOAD", o.meter}, {"QEM_METER_FILE", file.string()}});
    RunMeter meter{};
    std::ifstream(file, std::ios::binary).read(reinterpret_cast<char*>(&meter), sizeof meter);
    if (meter.ended != 1) throw std::runtime_error("the meter saw no end of " + what);
    printf(
        "%s: peak RSS %llu KiB; heap allocations %llu in all, %llu by the program's code "
        "(%llu before it started); the run took %.3f s\n",
        what.c_str(), static_cast<unsigned long long>(meter.peakRssKib),
        static_cast<unsigned long long>(meter.allocations),
        static_cast<unsigned long long>(meter.programAllocations),
        static_cast<unsigned long long>(meter.startupAllocations), run.total);
    Json json;
    json.Set("run_s", run.total)
        .Set("peak_rss_kib", meter.peakRssKib)
        .Set("heap_allocations", meter.allocations)
        .Set("heap_allocations_by_program", meter.programAllocations)
        .Set("heap_bytes_by_program", meter.programBytes)
        .Set("heap_allocations_before_start", meter.startupAllocations)
        .Set("terminal_bytes", meter.terminalBytes)
        .Set("terminal_writes", meter.terminalWrites);
    return json;
}

// ---- Terminal output ----------------------------------------------------

// The package block of a built installer and where its payload starts.
struct Block {
    std::string bytes;
    uint32_t payloadOffset;
};

Block ReadBlock(const fs::path& installer) {
    const std::string file = ReadAll(installer);
    const std::string magic(reinterpret_cast<const char*>(pf::kMagic), sizeof pf::kMagic);
    const size_t at = file.find(magic);
    if (at == std::string::npos)
        throw std::runtime_error("no package block in " + installer.string());
    auto u32 = [&file](size_t p) {
        return static_cast<uint32_t>(static_cast<uint8_t>(file[p])) |
               static_cast<uint32_t>(static_cast<uint8_t>(file[p + 1])) << 8 |
               static_cast<uint32_t>(static_cast<uint8_t>(file[p + 2])) << 16 |
               static_cast<uint32_t>(static_cast<uint8_t>(file[p + 3])) << 24;
    };
    const uint16_t count =
        static_cast<uint16_t>(static_cast<uint8_t>(file[at + pf::kEntryCountAt]) |
                              static_cast<uint8_t>(file[at + pf::kEntryCountAt + 1]) << 8);
    return {file.substr(at, pf::BlockBytes(count)), u32(at + pf::kPayloadOffsetAt)};
}

uint64_t Field(const std::string& json, const std::string& key, size_t from = 0) {
    const size_t at = json.find("\"" + key + "\": ", from);
    if (at == std::string::npos) throw std::runtime_error("no " + key + " in " + json);
    return std::stoull(json.substr(at + key.size() + 4));
}

// In the tier the terminal chooses (direct, for the harness's terminal), or
// in the one `colours` names through QEM_COLORS.
Json Terminal(const Options& o, const fs::path& work, const char* colours = nullptr) {
    // The frame meter becomes an installer of the sample: its own image, the
    // sample's payload behind it, and the sample's package block with the
    // payload offset set to the image's length.
    fs::create_directories(work);
    Block block = ReadBlock(o.sample);
    const std::string sample = ReadAll(o.sample);
    const std::string image = ReadAll(o.frames);
    const uint32_t offset = static_cast<uint32_t>(image.size());
    for (int i = 0; i < 4; ++i)
        block.bytes[pf::kPayloadOffsetAt + i] = static_cast<char>(offset >> (8 * i));
    const fs::path installer = work / "frames.run";
    WriteAll(installer, image + sample.substr(block.payloadOffset));
    fs::permissions(installer, fs::perms::owner_all);
    WriteAll(work / "block.bin", block.bytes);
    const fs::path figures = work / "frames.json";
    std::vector<std::pair<std::string, std::string>> env = {
        {"QEM_BENCH_BLOCK", (work / "block.bin").string()}, {"QEM_BENCH_OUT", figures.string()}};
    if (colours != nullptr) env.emplace_back("QEM_COLORS", colours);
    RunInstaller(installer, work / "start", env);
    const std::string json = ReadAll(figures);

    const uint64_t bytes = Field(json, "bytes");
    const uint64_t naive = Field(json, "naive_bytes");
    const uint64_t frames = Field(json, "frames");
    printf(
        "terminal (%s tier), whole sample install: %llu bytes in %llu frames; a direct full "
        "redraw of every frame: %llu bytes (%.1f%%)\n",
        colours != nullptr ? colours : "chosen", static_cast<unsigned long long>(bytes),
        static_cast<unsigned long long>(frames), static_cast<unsigned long long>(naive),
        100.0 * static_cast<double>(bytes) / static_cast<double>(naive));
    Json whole;
    whole.Set("bytes", bytes)
        .Set("frames", frames)
        .Set("full_redraw_bytes", naive)
        .Set("ratio_to_full_redraw", static_cast<double>(bytes) / static_cast<double>(naive));

    // Fades: the four of a normal run, each 64 steps.
    Json fades;
    size_t at = json.find("\"fades\"");
    int index = 0;
    while ((at = json.find("\"kind\": \"", at)) != std::string::npos) {
        const std::string kind = json.substr(at + 9, json.find('"', at + 9) - at - 9);
        const uint64_t fadeBytes = Field(json, "bytes", at);
        const uint64_t fadeFrames = Field(json, "frames", at);
        const uint64_t fadeNaive = Field(json, "naive_bytes", at);
        const uint64_t largest = Field(json, "largest_frame", at);
        const double perStep = static_cast<double>(fadeBytes) / 64;
        const double naivePerFrame =
            fadeFrames > 0 ? static_cast<double>(fadeNaive) / static_cast<double>(fadeFrames) : 0;
        if (fadeFrames == 0) {
            // A fade over a cleared screen changes no cell's look, so no
            // frame of it sends anything.
            printf("  fade %d (%s): nothing sent, the screen it fades is blank\n", index + 1,
                   kind.c_str());
        } else {
            printf(
                "  fade %d (%s): %llu bytes in %llu frames, %.0f per step, largest frame %llu; "
                "a full redraw takes %.0f per frame (%.1f%%)\n",
                index + 1, kind.c_str(), static_cast<unsigned long long>(fadeBytes),
                static_cast<unsigned long long>(fadeFrames), perStep,
                static_cast<unsigned long long>(largest), naivePerFrame,
                100.0 * perStep / naivePerFrame);
        }
        Json fade;
        fade.Set("kind", kind)
            .Set("bytes", fadeBytes)
            .Set("frames", fadeFrames)
            .Set("bytes_per_step", perStep)
            .Set("largest_frame_bytes", largest)
            .Set("full_redraw_bytes_per_frame", naivePerFrame)
            .Set("ratio_to_full_redraw", naivePerFrame > 0 ? perStep / naivePerFrame : 0.0);
        fades.Set("fade_" + std::to_string(++index), fade);
        ++at;
    }
    Json json2;
    json2.Set("whole_install", whole).Set("fades", fades);
    return json2;
}

// ---- Compression --------------------------------------------------------

// A release of a whole folder, as one tree entry.
Tree FolderTree(const fs::path& root) {
    Tree tree;
    tree.root = root;
    tree.entries = "\n[[entry]]\nkind = \"tree\"\nsource = '" + root.string() + "'\n";
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        tree.bytes += entry.file_size();
        ++tree.files;
    }
    return tree;
}

// The sample's own files, in its order.
Tree SampleTree(const Options& o) {
    Tree tree;
    tree.root = fs::path(o.sample).parent_path() / "files";
    for (const char* name :
         {"QEM-XM01.XM", "QEM-INFO.EXE", "FILE_ID.ANS", "FILE_ID.DIZ", "FILE_ID.PCB"}) {
        AddFile(tree, name, name);
    }
    return tree;
}

// The mixed release: the package's files, its .deb fetched once into the
// cache. Nothing when it cannot be had (no network, no apt-get).
std::optional<Tree> MixedTree(const Options& o, const fs::path& work) {
    fs::create_directories(o.cache);
    auto cached = [&o]() -> std::optional<fs::path> {
        for (const fs::directory_entry& entry : fs::directory_iterator(o.cache)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind(o.mixedPackage + "_", 0) == 0 && entry.path().extension() == ".deb") {
                return entry.path();
            }
        }
        return std::nullopt;
    };
    try {
        if (!cached()) TimeTool({"apt-get", "download", "-q", o.mixedPackage}, o.cache);
        const std::optional<fs::path> deb = cached();
        if (!deb) throw std::runtime_error("no .deb after apt-get download");
        fs::create_directories(work / "x");
        TimeTool({"dpkg-deb", "-x", deb->string(), (work / "x").string()});
        return FolderTree(work / "x" / o.mixedFolder);
    } catch (const std::exception& e) {
        printf("mixed tree (%s) left out: %s\n", o.mixedPackage.c_str(), e.what());
        return std::nullopt;
    }
}

// One way makeself packs a tree.
struct SelfMethod {
    const char* name;
    std::vector<std::string> flags;
};

const SelfMethod kSelfMethods[] = {{"nocomp", {"--nocomp"}},
                                   {"gzip", {"--gzip"}},
                                   {"xz", {"--xz"}},
                                   {"zstd", {"--zstd", "--complevel", "19"}}};

// Debian's 7-Zip console SFX module (package p7zip-full), which `7z a -sfx`
// puts in front of the archive.
constexpr char kSevenZipSfx[] = "/usr/lib/p7zip/7zCon.sfx";

// 7-Zip's SFX of the folder `root`, at 7-Zip's defaults. Its console SFX
// makes a stored link an empty file, so the archive holds what each link
// leads to (-l): every name installs with the bytes it leads to, a folder's
// link as a copy of the folder.
double SevenZipSfx(const fs::path& root, const fs::path& out) {
    const double seconds =
        TimeTool({"7z", "a", "-l", std::string("-sfx") + kSevenZipSfx, out.string(), "."}, root);
    fs::permissions(out, fs::perms::owner_exec, fs::perm_options::add);
    return seconds;
}

Json CompressionRow(const Options& o, const std::string& what, const fs::path& work,
                    const Tree& tree) {
    fs::create_directories(work);
    double storedBuild = 0;
    double packedBuild = 0;
    const fs::path stored = BuildInstaller(o, tree, work / "stored.run", "", &storedBuild);
    const fs::path packed =
        BuildInstaller(o, tree, work / "packed.run", "compression = \"zstd\"\n", &packedBuild);
    const uint64_t packedSize = fs::file_size(packed);
    const uint64_t storedSize = fs::file_size(stored);
    printf("%s: %d files, %.1f MiB\n", what.c_str(), tree.files,
           static_cast<double>(tree.bytes) / (1 << 20));
    printf("  qempack zstd    %10llu bytes, built in %.2f s (stored %llu bytes, %.2f s)\n",
           static_cast<unsigned long long>(packedSize), packedBuild,
           static_cast<unsigned long long>(storedSize), storedBuild);

    // Where the packed installer's bytes go, as `qempack list` tells it (a
    // qempack that does not tell it gives the image's length alone).
    const std::string listed = ToolOutput({o.qempack, "list", "--json", packed.string()});
    std::smatch shares;
    const bool told = std::regex_search(listed, shares, std::regex("\n  \"bytes\": (\\{.*\\}),\n"));
    const std::string bytes = told ? shares[1].str() : listed;
    auto share = [&bytes](const char* key) {
        std::smatch number;
        std::regex_search(bytes, number, std::regex(std::string("\"") + key + "\": ([0-9]+)"));
        return number.empty() ? std::string("?") : number[1].str();
    };
    if (told) {
        printf("    image %s bytes (program %s, package block %s), payload %s %s\n",
               share("image").c_str(), share("program").c_str(), share("length").c_str(),
               share("payload").c_str(),
               bytes.find("\"packed\"") != std::string::npos ? "packed" : "stored");
    } else {
        printf("    image %s bytes\n", share("image_length").c_str());
    }

    Json sizes;
    Json builds;
    sizes.Set("qempack_zstd", packedSize).Set("qempack_stored", storedSize);
    if (told) {
        sizes.Raw("qempack_zstd_bytes", bytes);
    } else {
        sizes.Raw("qempack_zstd_image", share("image_length"));
    }
    builds.Set("qempack_zstd_s", packedBuild).Set("qempack_stored_s", storedBuild);
    std::map<std::string, fs::path> selves;
    std::map<std::string, uint64_t> selfSizes;
    for (const SelfMethod& method : kSelfMethods) {
        const fs::path out = work / (std::string("makeself-") + method.name + ".run");
        std::vector<std::string> argv = {"makeself"};
        argv.insert(argv.end(), method.flags.begin(), method.flags.end());
        argv.insert(argv.end(), {"--nomd5", "--nocrc", "--nox11", "--quiet", tree.root.string(),
                                 out.string(), "bench", "true"});
        const double seconds = TimeTool(argv);
        selves[method.name] = out;
        selfSizes[method.name] = fs::file_size(out);
        sizes.Set(std::string("makeself_") + method.name, selfSizes[method.name]);
        builds.Set(std::string("makeself_") + method.name + "_s", seconds);
        printf("  makeself %-6s %10llu bytes, built in %.2f s\n", method.name,
               static_cast<unsigned long long>(selfSizes[method.name]), seconds);
    }
    if (fs::exists(kSevenZipSfx)) {
        const fs::path seven = work / "7zip.run";
        const double seconds = SevenZipSfx(tree.root, seven);
        sizes.Set("sevenzip_sfx", static_cast<uint64_t>(fs::file_size(seven)));
        builds.Set("sevenzip_sfx_s", seconds);
        printf("  7-Zip SFX       %10llu bytes, built in %.2f s\n",
               static_cast<unsigned long long>(fs::file_size(seven)), seconds);
    }

    // Whole installs from a script, against makeself's whole unpack, in
    // turn, so that a machine's drift falls on both. Runs of a fraction of
    // a second: more of them.
    const fs::path start = work / "start";
    const int repeat = std::max(o.repeat, 7);
    std::vector<double> ours, oursStored, selfPlain, selfGzip;
    for (int r = 0; r < repeat; ++r) {
        for (const auto& [installer, times] :
             {std::pair{packed, &ours}, std::pair{stored, &oursStored}}) {
            fs::remove_all(start);
            fs::create_directories(start);
            times->push_back(TimeTool({installer.string(), "--target", "DEST", "--quiet"}, start));
        }
        for (const auto& [name, times] :
             {std::pair{"nocomp", &selfPlain}, std::pair{"gzip", &selfGzip}}) {
            fs::remove_all(start);
            times->push_back(TimeTool({selves[name].string(), "--noexec", "--quiet", "--nox11",
                                       "--target", start.string()}));
        }
    }
    fs::remove_all(start);
    const double gzipRatio =
        static_cast<double>(packedSize) / static_cast<double>(selfSizes["gzip"]);
    const double xzRatio = static_cast<double>(packedSize) / static_cast<double>(selfSizes["xz"]);
    printf("  size: %.3f of makeself gzip's, %.3f of its xz's\n", gzipRatio, xzRatio);
    printf(
        "  install: qempack zstd %.3f s (stored %.3f s); makeself unpack --nocomp %.3f s, gzip "
        "%.3f s\n",
        Median(ours), Median(oursStored), Median(selfPlain), Median(selfGzip));
    Json installs;
    installs.Set("qempack_zstd_s", Median(ours))
        .Set("qempack_stored_s", Median(oursStored))
        .Set("makeself_nocomp_s", Median(selfPlain))
        .Set("makeself_gzip_s", Median(selfGzip))
        .Set("ratio_to_makeself_nocomp", Median(ours) / Median(selfPlain))
        .Set("repeats", static_cast<uint64_t>(repeat));
    Json row;
    row.Set("files", static_cast<uint64_t>(tree.files))
        .Set("payload_bytes", tree.bytes)
        .Set("installer_bytes", sizes)
        .Set("size_to_makeself_gzip", gzipRatio)
        .Set("size_to_makeself_xz", xzRatio)
        .Set("install", installs)
        .Set("build", builds)
        .Set("memory", Metered(o, packed, work / "m/start", "  memory, zstd"));
    return row;
}

Json Compression(const Options& o, const fs::path& work) {
    Json compression;
    compression.Set("sample",
                    CompressionRow(o, "compression, sample", work / "sample", SampleTree(o)));
    fs::remove_all(work / "sample");
    if (o.smallFiles > 0) {
        const Tree many = SmallFiles(work / "many/tree", o.smallFiles, o.filesPerDirectory);
        compression.Set("many_small_files", CompressionRow(o, "compression, many small files",
                                                           work / "many/run", many));
        fs::remove_all(work / "many");
    }
    if (const std::optional<Tree> mixed = MixedTree(o, work / "mixed")) {
        Json row = CompressionRow(o, "compression, mixed tree (" + o.mixedPackage + ")",
                                  work / "mixed/run", *mixed);
        row.Set("package", o.mixedPackage);
        compression.Set("mixed_tree", row);
    }
    fs::remove_all(work / "mixed");
    // The packed installer's memory against its payload's size: the
    // decoder's window is fixed, so the peak must stay where it is.
    if (o.bigBytes > 0) {
        Json flat;
        for (const uint64_t bytes : {o.bigBytes / 16, o.bigBytes}) {
            const Tree big = OneFile(work / "flat/tree", bytes);
            const fs::path installer = BuildInstaller(o, big, work / "flat/packed.run",
                                                      "compression = \"zstd\"\nlevel = 3\n");
            flat.Set("payload_mib_" + std::to_string(bytes >> 20),
                     Metered(o, installer, work / "flat/m/start",
                             "memory, zstd, " + std::to_string(bytes >> 20) + " MiB payload"));
            fs::remove_all(work / "flat");
        }
        compression.Set("memory_by_payload", flat);
    }
    return compression;
}

// ---- Peers --------------------------------------------------------------

// One installer of a peer row, with what makes it install into DEST below
// the folder it runs in.
struct Contender {
    std::string name;
    fs::path installer;
    double buildSeconds = 0;
    std::vector<std::string> install = {};
};

// What a folder holds below it, links not followed.
struct Census {
    uint64_t files = 0, links = 0, folders = 0, bytes = 0;
    uint64_t Entries() const { return files + links + folders; }
};

Census Count(const fs::path& dir) {
    Census census;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir)) {
        if (entry.is_symlink()) {
            ++census.links;
        } else if (entry.is_directory()) {
            ++census.folders;
        } else {
            ++census.files;
            census.bytes += entry.file_size();
        }
    }
    return census;
}

// A release tree of a peer row: where it is, qempack's level when not the
// one `init` leaves (its method's default), and whether it is one sparse
// file. For that one makeself's tar is told to record the holes (else it
// writes every zero), and 7-Zip, which has no such setting, is left out.
struct PeerTree {
    std::string what;
    fs::path source;
    std::string level = {};
    bool sparse = false;
};

// The tree's installers as a release maker makes them: qempack's from
// `init` and `build` alone, makeself at gzip, xz and zstd (as the
// compression rows make it), and 7-Zip's SFX at its defaults. Each installs into a scratch folder
// from a script in turn, so that a machine's drift falls on all of them; bytes and times are set
// against makeself gzip's.
Json PeerRow(const Options& o, const fs::path& work, const PeerTree& tree) {
    fs::create_directories(work);
    std::vector<Contender> contenders;
    std::string note;  // how the peers were made, where it matters

    const fs::path manifest = work / "release.toml";
    TimeTool({o.qempack, "init", tree.source.string(), "-o", manifest.string()});
    if (!tree.level.empty()) WriteAll(manifest, "level = " + tree.level + "\n" + ReadAll(manifest));
    Contender ours{"qempack_zstd", work / "qempack.run"};
    ours.buildSeconds =
        TimeTool({o.qempack, "build", "-q", manifest.string(), "-o", ours.installer.string()});
    ours.install = {ours.installer.string(), "--target", "DEST", "--quiet"};
    std::smatch level;
    const std::string listed = ToolOutput({o.qempack, "list", "--json", ours.installer.string()});
    std::regex_search(listed, level, std::regex("\"compression\": \\{[^}]*\"level\": ([0-9]+)"));
    contenders.push_back(ours);

    for (const SelfMethod& method : kSelfMethods) {
        if (std::string(method.name) == "nocomp") continue;
        Contender self{std::string("makeself_") + method.name,
                       work / (std::string("makeself-") + method.name + ".run")};
        std::vector<std::string> argv = {"makeself"};
        argv.insert(argv.end(), method.flags.begin(), method.flags.end());
        if (tree.sparse)
            argv.insert(argv.end(), {"--tar-format", "gnu", "--tar-extra", "--sparse"});
        argv.insert(argv.end(), {"--nomd5", "--nocrc", "--nox11", "--quiet", tree.source.string(),
                                 self.installer.string(), "bench", "true"});
        self.buildSeconds = TimeTool(argv);
        self.install = {
            self.installer.string(), "--noexec", "--quiet", "--nox11", "--target", "DEST"};
        contenders.push_back(self);
    }
    if (tree.sparse) {
        note =
            "makeself with tar --sparse (gnu format); 7-Zip SFX left out: it writes every zero "
            "of a hole";
    } else if (!fs::exists(kSevenZipSfx)) {
        note = std::string("7-Zip SFX left out: no ") + kSevenZipSfx;
    } else {
        Contender seven{"sevenzip_sfx", work / "7zip.run"};
        seven.buildSeconds = SevenZipSfx(tree.source, seven.installer);
        seven.install = {seven.installer.string(), "-oDEST", "-y"};
        contenders.push_back(seven);
        note =
            "7-Zip SFX archive made with -l: its SFX makes no links, so each installs as a copy "
            "of what it leads to";
    }

    // Runs of a fraction of a second: more of them; the sparse release
    // decodes its gibibytes of zeros in each run.
    const int repeat = tree.sparse ? o.repeat : std::max(o.repeat, 7);
    const fs::path start = work / "start";
    std::map<std::string, std::vector<double>> times;
    std::map<std::string, Census> installed;
    std::map<std::string, uint64_t> disk;
    for (int r = 0; r < repeat; ++r) {
        for (const Contender& c : contenders) {
            fs::remove_all(start);
            fs::create_directories(start);
            times[c.name].push_back(TimeTool(c.install, start));
            if (r == 0) {
                installed[c.name] = Count(start / "DEST");
                disk[c.name] = AllocatedBelow(start / "DEST");
            }
        }
    }
    fs::remove_all(start);

    const Census source = Count(tree.source);
    const double gzipBytes = static_cast<double>(fs::file_size(work / "makeself-gzip.run"));
    const double gzipTime = Median(times["makeself_gzip"]);
    printf("peers, %s (%s): %llu files, %llu links, %llu folders, %.1f MiB; qempack level %s\n",
           tree.what.c_str(), tree.source.c_str(), static_cast<unsigned long long>(source.files),
           static_cast<unsigned long long>(source.links),
           static_cast<unsigned long long>(source.folders),
           static_cast<double>(source.bytes) / (1 << 20),
           level.empty() ? "?" : level[1].str().c_str());
    printf("  %-14s %12s %7s %10s %7s %8s %8s %12s\n", "", "bytes", "x gzip", "install s", "x gzip",
           "build s", "entries", "disk bytes");
    Json sizes, sizeRatios, installs, installRatios, builds, entries, disks;
    for (const Contender& c : contenders) {
        const uint64_t bytes = fs::file_size(c.installer);
        const double seconds = Median(times[c.name]);
        printf("  %-14s %12llu %7.3f %10.3f %7.3f %8.2f %8llu %12llu\n", c.name.c_str(),
               static_cast<unsigned long long>(bytes), static_cast<double>(bytes) / gzipBytes,
               seconds, seconds / gzipTime, c.buildSeconds,
               static_cast<unsigned long long>(installed[c.name].Entries()),
               static_cast<unsigned long long>(disk[c.name]));
        sizes.Set(c.name, bytes);
        sizeRatios.Set(c.name, static_cast<double>(bytes) / gzipBytes);
        installs.Set(c.name, seconds);
        installRatios.Set(c.name, seconds / gzipTime);
        builds.Set(c.name, c.buildSeconds);
        entries.Set(c.name, installed[c.name].Entries());
        disks.Set(c.name, disk[c.name]);
    }
    if (!note.empty()) printf("  %s\n", note.c_str());
    Json row;
    row.Set("source", tree.source.string())
        .Set("files", source.files)
        .Set("links", source.links)
        .Set("folders", source.folders)
        .Set("payload_bytes", source.bytes)
        .Raw("qempack_level", level.empty() ? "null" : level[1].str())
        .Set("installer_bytes", sizes)
        .Set("size_to_makeself_gzip", sizeRatios)
        .Set("install_s", installs)
        .Set("install_to_makeself_gzip", installRatios)
        .Set("build_s", builds)
        .Set("entries_installed", entries)
        .Set("installed_disk_bytes", disks)
        .Set("source_entries", source.Entries())
        .Set("repeats", static_cast<uint64_t>(repeat));
    if (!note.empty()) row.Set("note", note);
    fs::remove_all(work);
    return row;
}

Json Peers(const Options& o, const fs::path& work) {
    std::vector<PeerTree> trees;
    for (const auto& [name, source] : o.peerTrees) trees.push_back({name, source});
    if (o.hugeBytes > 0) {
        // Packed at the level of the throughput row of the same release, so
        // that the two rows' qempack figures agree.
        trees.push_back({"release_6_gib", work / "huge/tree", "3", true});
        SparseFile(work / "huge/tree", o.hugeBytes);
    }
    Json peers;
    for (const PeerTree& tree : trees) {
        try {
            if (!fs::is_directory(tree.source)) throw std::runtime_error("no such folder");
            peers.Set(tree.what, PeerRow(o, work / tree.what, tree));
        } catch (const std::exception& e) {
            printf("peers, %s left out: %s\n", tree.what.c_str(), e.what());
        }
    }
    fs::remove_all(work);
    return peers;
}

// Comma-separated sizes; "0" leaves their row out.
std::vector<int> Sizes(const std::string& value) {
    std::vector<int> sizes;
    std::stringstream list(value);
    for (std::string item; std::getline(list, item, ',');) {
        if (std::stoi(item) > 0) sizes.push_back(std::stoi(item));
    }
    return sizes;
}

Options Parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; i += 2) {
        const std::string key = argv[i];
        if (i + 1 >= argc) throw std::runtime_error("no value for " + key);
        const std::string value = argv[i + 1];
        if (key == "--json")
            o.json = value;
        else if (key == "--qempack")
            o.qempack = value;
        else if (key == "--scratch")
            o.scratch = value;
        else if (key == "--big-mib")
            o.bigBytes = std::stoull(value) << 20;
        else if (key == "--huge-mib")
            o.hugeBytes = std::stoull(value) << 20;
        else if (key == "--small-files")
            o.smallFiles = std::stoi(value);
        else if (key == "--terminal")
            o.terminal = value != "0";
        else if (key == "--compression")
            o.compression = value != "0";
        else if (key == "--peers")
            o.peers = value != "0";
        else if (key == "--repeat")
            o.repeat = std::stoi(value);
        else if (key == "--scale-files")
            o.scaleFiles = Sizes(value);
        else if (key == "--folder-files")
            o.folderFiles = Sizes(value);
        else if (key == "--existing-files")
            o.existingFiles = std::stoi(value);
        else
            throw std::runtime_error(
                "usage: installer_runs [--json FILE] [--scratch DIR] [--qempack PROGRAM] "
                "[--big-mib N] [--huge-mib N] "
                "[--small-files N] [--repeat N] [--scale-files N,N,...] "
                "[--folder-files N,N,...] [--existing-files N] [--terminal 0|1] "
                "[--compression 0|1] [--peers 0|1]; "
                "a size of 0 leaves its part out");
    }
    return o;
}

uint64_t FreeBytes(const fs::path& dir) {
    struct statvfs room;
    if (statvfs(dir.c_str(), &room) != 0) return 0;
    return static_cast<uint64_t>(room.f_bavail) * room.f_frsize;
}

// A run cut short by a signal never reaches its clean-up, and what it
// leaves on /dev/shm holds memory until the next boot: each scratch folder
// carries its run's process id, and the folders of runs that are gone are
// removed before a new one starts (and before the free room is measured).
constexpr char kScratchPrefix[] = "qem-bench-";

void RemoveStaleScratch(const fs::path& scratch) {
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(scratch, error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(kScratchPrefix, 0) != 0) continue;
        const long pid = std::atol(name.c_str() + sizeof kScratchPrefix - 1);
        if (pid > 0 && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
            std::error_code ignored;
            fs::remove_all(entry.path(), ignored);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    try {
        Options o = Parse(argc, argv);
        // The large release, its archive copy, the installed file and the
        // peers' copies of it.
        const uint64_t room = 6 * o.bigBytes;
        if (o.scratch.empty()) {
            RemoveStaleScratch("/dev/shm");
            RemoveStaleScratch("/tmp");
            o.scratch = FreeBytes("/dev/shm") >= room ? "/dev/shm" : "/tmp";
        } else {
            RemoveStaleScratch(o.scratch);
        }
        if (FreeBytes(o.scratch) < room) {
            throw std::runtime_error("needs " + std::to_string(room >> 20) + " MiB free in " +
                                     o.scratch.string());
        }
        std::string pattern =
            (o.scratch / (kScratchPrefix + std::to_string(getpid()) + "-XXXXXX")).string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        const fs::path work = pattern;
        struct Cleanup {
            fs::path path;
            ~Cleanup() {
                std::error_code ignored;
                fs::remove_all(path, ignored);
            }
        } cleanup{work};

        Json results;
        results.Set("scratch", o.scratch.string())
            .Set("cores", static_cast<uint64_t>(sysconf(_SC_NPROCESSORS_ONLN)));

        Json throughput;
        Json memory;
        if (o.bigBytes > 0) {
            const Tree big = OneFile(work / "big/tree", o.bigBytes);
            const Tree tiny = OneFile(work / "big/tiny", 1);
            throughput.Set("one_big_file", Throughput(o, "one big file", work / "big", big, tiny));
            // One file is as large as the release: it needs the release
            // twice at the moment it is out, whatever is given back after.
            results.Set("room", RoomRow(o, "one big file", work / "big", big));
            memory.Set("sample", Metered(o, o.sample, work / "m/start", "memory, sample"));
            memory.Set("one_big_file", Metered(o, work / "big/release.run", work / "m/start",
                                               "memory, one big file"));
            fs::remove_all(work / "big");
            fs::remove_all(work / "m");
            // A file as large that is all hole but a page: its zeros are
            // neither written nor given room, in the archive copy or the
            // installed file.
            const Tree sparse = SparseFile(work / "sparse/tree", o.bigBytes);
            const Tree sparseTiny = OneFile(work / "sparse/tiny", 1);
            throughput.Set("one_sparse_file",
                           Throughput(o, "one sparse file", work / "sparse", sparse, sparseTiny));
            results.Set("room_one_sparse_file",
                        RoomRow(o, "one sparse file", work / "sparse", sparse));
            fs::remove_all(work / "sparse");
        }
        if (o.hugeBytes > 0) throughput.Set("release_6_gib", HugeRow(o, work / "huge"));
        if (o.smallFiles > 0) {
            const Tree many = SmallFiles(work / "many/tree", o.smallFiles, o.filesPerDirectory);
            const Tree tiny = SmallFiles(work / "many/tiny", 1, 1);
            throughput.Set("many_small_files",
                           Throughput(o, "many small files", work / "many", many, tiny));
            // Many files: what each one took of the archive copy is given
            // back once it is out, so the peak is near the release once.
            results.Set("room_many_small_files",
                        RoomRow(o, "many small files", work / "many", many));
            fs::remove_all(work / "many");
        }
        if (!o.scaleFiles.empty()) {
            // The same shape at growing sizes: the time per file must not
            // grow with the number of entries. A package table holds at most
            // 65,535 entries, so the largest release is as near 100,000
            // files as one package allows, still 100 to a directory.
            Json scale;
            for (int files : o.scaleFiles) {
                const Tree many = SmallFiles(work / "scale/tree", files, o.filesPerDirectory);
                const Tree tiny = SmallFiles(work / "scale/tiny", 1, 1);
                Json row = Throughput(o, "scale, " + std::to_string(files) + " files",
                                      work / "scale", many, tiny);
                scale.Set("files_" + std::to_string(files), PerFile(row, files));
                fs::remove_all(work / "scale");
            }
            throughput.Set("scale", scale);
        }
        if (!o.folderFiles.empty()) {
            // Every file in one folder: one the install makes, and one that
            // already holds files of other names, all of which stay beside
            // the new ones.
            Json folder;
            for (int files : o.folderFiles) {
                const Tree all = OneFolder(work / "folder/tree", files);
                const Tree tiny = OneFolder(work / "folder/tiny", 1);
                const std::string size = std::to_string(files);
                Json made =
                    Throughput(o, "one folder, " + size + " files", work / "folder", all, tiny);
                folder.Set("files_" + size, PerFile(made, files));
                if (o.existingFiles > 0) {
                    const std::string existing = std::to_string(o.existingFiles);
                    const int count = o.existingFiles;
                    Json over = Throughput(
                        o, "one folder of " + existing + " files already, " + size + " more",
                        work / "folder", all, tiny,
                        [count](const fs::path& start) { FillFolder(start / "DEST/ALL", count); });
                    over.Set("existing_files", static_cast<uint64_t>(count));
                    folder.Set("files_" + size + "_into_" + existing, PerFile(over, files));
                }
                {
                    // A release installed over itself: every file replaces one
                    // of the same name, which stays whole until the new one is
                    // complete.
                    const fs::path from = work / "folder/tree/ALL";
                    Json again = Throughput(
                        o, "one folder of " + size + " files installed over itself",
                        work / "folder", all, tiny, [from](const fs::path& start) {
                            fs::create_directories(start / "DEST");
                            fs::copy(from, start / "DEST/ALL", fs::copy_options::recursive);
                        });
                    folder.Set("files_" + size + "_over_itself", PerFile(again, files));
                }
                memory.Set("one_folder_" + size, Metered(o, work / "folder/release.run",
                                                         work / "m/start", "memory, one folder"));
                fs::remove_all(work / "folder");
                fs::remove_all(work / "m");
            }
            throughput.Set("one_folder", folder);
        }
        results.Set("throughput", throughput).Set("memory", memory);
        if (o.compression) results.Set("compression", Compression(o, work / "compression"));
        if (o.peers) results.Set("peers", Peers(o, work / "peers"));
        if (o.terminal) {
            Json terminal = Terminal(o, work / "terminal");
            Json tiers;
            for (const char* tier : {"palette", "256", "16"}) {
                tiers.Set(tier, Terminal(o, work / (std::string("terminal-") + tier), tier));
            }
            terminal.Set("tiers", tiers);
            results.Set("terminal", terminal);
        }

        if (!o.json.empty()) std::ofstream(o.json) << results.Text() << "\n";
        return 0;
    } catch (const std::exception& e) {
        fprintf(stderr, "installer_runs: %s\n", e.what());
        return 1;
    }
}
