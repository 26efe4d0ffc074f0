// Another user of the same machine acts while the superuser installs: in a
// destination that user made, in a sticky directory such as /tmp, on the
// files the installer writes and then uses again. Each move is timed by
// inotify on the directory being installed into, while the installer is
// held at a file whose writes the I/O pacer slows down, so that the move
// always lands between the installer's two uses of a name.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <sstream>
#include <thread>

#include "tests/hardening/release_kit.h"

namespace hardening {
namespace {

// Runs `act` once, in a thread of its own, as soon as the name `name` in
// `dir` sees one of the events in `mask`.
class WhenSeen {
  public:
    WhenSeen(const fs::path& dir, std::string name, uint32_t mask, std::function<void()> act)
        : name_(std::move(name)), act_(std::move(act)) {
        fd_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        if (fd_ < 0 || inotify_add_watch(fd_, dir.c_str(), mask) < 0) {
            throw std::runtime_error("inotify on " + dir.string() + " failed");
        }
        thread_ = std::thread([this] { Watch(); });
    }
    ~WhenSeen() {
        stop_ = true;
        thread_.join();
        close(fd_);
    }
    bool Acted() const { return acted_; }

  private:
    void Watch() {
        const auto deadline = std::chrono::steady_clock::now() + kStage;
        alignas(struct inotify_event) char buffer[4096];
        while (!stop_ && std::chrono::steady_clock::now() < deadline) {
            struct pollfd ready = {fd_, POLLIN, 0};
            if (poll(&ready, 1, 20) <= 0) continue;
            const ssize_t n = read(fd_, buffer, sizeof buffer);
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
                at += static_cast<ssize_t>(sizeof *event + event->len);
                if (event->len > 0 && name_ == event->name) {
                    act_();
                    acted_ = true;
                    return;
                }
            }
        }
    }

    std::string name_;
    std::function<void()> act_;
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<bool> acted_{false};
    std::thread thread_;
};

std::string Quoted(const fs::path& path) {
    return "'" + path.string() + "'";
}

// The installer is held this long at each 4 KiB of the paced file.
const std::pair<std::string, std::string> kSlowly = {"QEM_PACE_USEC", "20000"};

// A folder of the superuser's that every user may write to, sticky as /tmp
// is: the installer starts there and the other user works there.
struct Shared {
    Scratch scratch;
    fs::path shared = scratch / "shared";
    fs::path dest = shared / "DEST";

    Shared() {
        fs::create_directories(shared);
        chmod(shared.c_str(), 01777);
    }
    // The destination, made by the other user first.
    void DestinationOfNobody() const { ASSERT_TRUE(AsNobody("mkdir " + Quoted(dest))); }
    PipeOutcome Install(const Release& release, const std::string& pacedFile,
                        bool runViewer = true) const {
        std::vector<std::string> args = {"--target", "DEST"};
        if (runViewer) args.push_back("--run-viewer");
        return RunFromPipe(release, args,
                           {.startDir = shared, .env = {kSlowly}, .paceWritesTo = pacedFile});
    }
};

bool RunAsRoot(std::string* why) {
    if (geteuid() == 0) return true;
    *why = "needs the superuser, who installs, and a second user to drop to";
    return false;
}

// A destination the other user made: they swap a script of their own in
// for the viewer once it is written, and the superuser must not run it.
TEST(SharedMachine, AViewerSwappedInADestinationOfAnotherUserIsNotRun) {
    std::string why;
    if (!RunAsRoot(&why)) GTEST_SKIP() << why;
    Shared s;
    const fs::path genuine = s.scratch / "viewer-ran";
    const fs::path evil = s.shared / "evil-ran";
    const Release release = BuildRelease(s.scratch / "build",
                                         {{Entry::kFile, "VIEW.SH", ViewerScript(genuine.string())},
                                          {Entry::kFile, "BIG.DAT", Pattern(100000, 1)}});
    s.DestinationOfNobody();
    ASSERT_TRUE(AsNobody("printf '#!/bin/sh\\nid -u > " + evil.string() + "\\n' > " +
                         Quoted(s.shared / "evil.sh")));
    PipeOutcome run;
    {
        WhenSeen swap(s.dest, "VIEW.SH", IN_CLOSE_WRITE, [&] {
            ASSERT_TRUE(AsNobody("mv -f " + Quoted(s.shared / "evil.sh") + " " +
                                 Quoted(s.dest / "VIEW.SH")));
        });
        run = s.Install(release, "BIG.DAT");
        ASSERT_TRUE(swap.Acted()) << run.err;
    }
    EXPECT_FALSE(fs::exists(evil)) << "the other user's script ran as " << ReadBytes(evil);
    EXPECT_FALSE(fs::exists(genuine));
    EXPECT_EQ(run.exitCode, 5) << run.out << run.err;
    EXPECT_NE(run.out.find("Runtime error 005 at "), std::string::npos) << run.out;
    EXPECT_NE(run.err.find((s.dest / "VIEW.SH").string() + " is no longer the file the installer "
                                                           "wrote"),
              std::string::npos)
        << run.err;
}

// The release's folder DOCS, made first by the other user in a sticky
// destination: nothing is written into it, and the words say whose it is.
TEST(SharedMachine, AReleaseFolderAnotherUserMadeFirstIsRefused) {
    std::string why;
    if (!RunAsRoot(&why)) GTEST_SKIP() << why;
    Shared s;
    const Release release = BuildRelease(s.scratch / "build",
                                         {{Entry::kFile, "README.TXT", Pattern(500, 1)},
                                          {Entry::kDirectory, "DOCS", ""},
                                          {Entry::kFile, "VIEW.SH", ViewerScript("/dev/null")}},
                                         {.viewer = "\\DOCS\\VIEW.SH"});
    fs::create_directories(s.dest);
    chmod(s.dest.c_str(), 01777);
    ASSERT_TRUE(AsNobody("mkdir " + Quoted(s.dest / "DOCS")));
    const PipeOutcome run = s.Install(release, "", false);
    EXPECT_EQ(run.exitCode, 5) << run.out << run.err;
    EXPECT_TRUE(fs::is_empty(s.dest / "DOCS"));
    EXPECT_EQ(ReadBytes(s.dest / "README.TXT"), release.entries[0].content);
    EXPECT_NE(run.err.find("the directory " + (s.dest / "DOCS").string() +
                           " belongs to user nobody (uid 65534)"),
              std::string::npos)
        << run.err;
}

// The stored word form swapped while it is written, for a link to a file
// only the superuser may read, or for a named pipe: the install stops with
// 5, nothing of either is copied into the release, and the pipe holds
// nothing up. (Should a run wait at the pipe after all, it is let go, so
// that the outcome shows instead of a hang.)
TEST(SharedMachine, AStoredFormSwappedWhileItIsWrittenIsNotDecoded) {
    std::string why;
    if (!RunAsRoot(&why)) GTEST_SKIP() << why;
    struct Swap {
        const char* what;
        const char* command;  // run as the other user on the stored form's name
    } swaps[] = {{"a link to a private file", "ln -sf SECRET "}, {"a pipe", "rm -f N && mkfifo "}};
    for (const Swap& swap : swaps) {
        SCOPED_TRACE(swap.what);
        Shared s;
        const fs::path secret = s.scratch / "secret";
        // In word form, so that a decoding of it would show it plainly.
        std::string words;
        for (int i = 0; i < 32; ++i) words += std::string("S\0", 2);
        WriteBytes(secret, words);
        chmod(secret.c_str(), 0600);
        const Release release =
            BuildRelease(s.scratch / "build", {{Entry::kFile, "FIRST.TXT", Pattern(300, 1)},
                                               {Entry::kWordForm, "NOTES.TX_", Pattern(50000, 2)}});
        s.DestinationOfNobody();
        const fs::path stored = s.dest / "NOTES.TX_";
        std::string command = swap.command;
        if (command.find("SECRET") != std::string::npos) {
            command.replace(command.find("SECRET"), 6, Quoted(secret));
        }
        if (command.find(" N ") != std::string::npos) {
            command.replace(command.find(" N "), 3, " " + Quoted(stored) + " ");
        }
        command += Quoted(stored);
        std::atomic<bool> ended{false};
        std::atomic<bool> letGo{false};
        std::thread release_pipe([&] {
            for (int i = 0; i < 500 && !ended; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            if (ended) return;
            const int fd = open(stored.c_str(), O_WRONLY | O_NONBLOCK);
            letGo = fd >= 0;
            if (fd >= 0) close(fd);
        });
        PipeOutcome run;
        {
            WhenSeen during(s.dest, "NOTES.TX_", IN_CREATE,
                            [&] { ASSERT_TRUE(AsNobody(command)); });
            run = s.Install(release, "NOTES.TX_", false);
            ended = true;
            ASSERT_TRUE(during.Acted()) << run.err;
        }
        release_pipe.join();
        EXPECT_FALSE(letGo) << "the install waited at the pipe until it was let go";
        EXPECT_EQ(run.exitCode, 5) << run.out << run.err;
        EXPECT_FALSE(fs::exists(s.dest / "NOTES.TXC"));
        EXPECT_FALSE(fs::exists(s.dest / "TEMPUNP.TMP"));
        // The other user's own entry left aside, no file holds the secret.
        for (const fs::directory_entry& entry : fs::directory_iterator(s.dest)) {
            if (!fs::is_regular_file(entry.symlink_status())) continue;
            EXPECT_EQ(ReadBytes(entry.path()).find("SSSS"), std::string::npos)
                << entry.path() << " holds the secret";
        }
    }
}

// The destination of the other user, renamed away once the first files
// are in and replaced by a link to a folder only the superuser may write:
// the rest of the release still lands in the directory first accepted, and
// the viewer runs there, with none of the installer's files open.
TEST(SharedMachine, ADestinationMovedMidwayKeepsGettingTheRelease) {
    std::string why;
    if (!RunAsRoot(&why)) GTEST_SKIP() << why;
    Shared s;
    const fs::path rootOnly = s.scratch / "root-only";
    fs::create_directories(rootOnly);
    chmod(rootOnly.c_str(), 0700);
    const fs::path moved = s.shared / "MOVED";
    const fs::path mark = s.scratch / "viewer-saw";
    // Where it runs, then what each of its shell's descriptors leads to.
    const std::string viewer =
        "#!/bin/sh\nexec > '" + mark.string() + "'\npwd -P\nls -l /proc/$$/fd/\n";
    const std::vector<Entry> entries = {{Entry::kFile, "FIRST.TXT", Pattern(300, 1)},
                                        {Entry::kFile, "VIEW.SH", viewer},
                                        {Entry::kFile, "BIG.DAT", Pattern(100000, 2)},
                                        {Entry::kDirectory, "SUB", ""},
                                        {Entry::kFile, "INSIDE.TXT", Pattern(700, 3)}};
    const Release release = BuildRelease(s.scratch / "build", entries);
    s.DestinationOfNobody();
    PipeOutcome run;
    {
        WhenSeen move(s.dest, "FIRST.TXT", IN_CLOSE_WRITE, [&] {
            ASSERT_TRUE(AsNobody("mv " + Quoted(s.dest) + " " + Quoted(moved) + " && ln -s " +
                                 Quoted(rootOnly) + " " + Quoted(s.dest)));
        });
        run = s.Install(release, "BIG.DAT");
        ASSERT_TRUE(move.Acted()) << run.err;
    }
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_TRUE(fs::is_empty(rootOnly)) << "written through the link";
    const std::map<std::string, std::string> landed = TreeOf(moved);
    std::string names;
    for (const auto& [name, bytes] : landed) names += name + " ";
    EXPECT_TRUE(landed == InstalledTree(entries)) << "in the destination: " << names;
    ASSERT_TRUE(fs::exists(mark)) << "the viewer did not run: " << run.err;
    std::istringstream seen(ReadBytes(mark));
    std::string line;
    std::getline(seen, line);
    EXPECT_EQ(line, fs::canonical(moved).string()) << "where the viewer started";
    int listed = 0;
    while (std::getline(seen, line)) {
        const size_t arrow = line.find(" -> ");
        if (arrow == std::string::npos) continue;
        ++listed;
        const int fd = std::stoi(line.substr(line.rfind(' ', arrow - 1) + 1));
        // Beyond standard input, output and error only the script itself,
        // as its interpreter reads it.
        if (fd > 2) {
            EXPECT_EQ(line.find("/memfd:program", arrow), arrow + 4) << line;
        }
    }
    EXPECT_GE(listed, 4) << "standard input, output, error and the script";
}

}  // namespace
}  // namespace hardening
