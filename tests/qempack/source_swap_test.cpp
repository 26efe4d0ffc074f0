// `build` run by root on sources in a folder another user can write: what
// that user swaps in once the tree was walked (a link to a folder of root's,
// a file, a named pipe, a folder of its own) is never read. The build packs
// what it walked or stops, naming the path, and writes no installer; root's
// secret is in no byte it writes. The swap is exact: the build is held at
// its first open of a source, which the kernel lets a watcher answer
// (fanotify's permission events), while the other user acts.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <thread>

#include "tests/hardening/release_kit.h"
#include "tests/qempack/release_fixture.h"
#include "tools/qempack/build.h"
#include "tools/qempack/failure.h"
#include "tools/qempack/manifest.h"
#include "tools/qempack/release.h"

namespace {

namespace fs = std::filesystem;
using hardening::AsNobody;
using hardening::GiveToNobody;
using hardening::ReadBytes;
using hardening::Scratch;
using hardening::WriteBytes;

const std::string kSecret = "root:SECRET-OF-ROOT:19000:0:99999:7:::\n";

// Holds every open of one file until it is answered; the first waits until
// `act` has run.
class OpenHold {
  public:
    explicit OpenHold(const fs::path& file) {
        fd_ = fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_CLOEXEC);
        if (fd_ >= 0 &&
            fanotify_mark(fd_, FAN_MARK_ADD, FAN_OPEN_PERM, AT_FDCWD, file.c_str()) != 0) {
            close(fd_);
            fd_ = -1;
        }
        if (fd_ < 0) why_ = std::strerror(errno);
    }
    ~OpenHold() {
        if (fd_ >= 0) close(fd_);
    }
    OpenHold(const OpenHold&) = delete;
    OpenHold& operator=(const OpenHold&) = delete;

    const std::string& why() const { return why_; }
    bool ready() const { return fd_ >= 0; }

    // Answers opens until `done`; gives whether `act` ran.
    bool Serve(const std::function<void()>& act, const std::atomic<bool>& done) {
        bool acted = false;
        while (!done) {
            pollfd ready{fd_, POLLIN, 0};
            if (poll(&ready, 1, 50) <= 0) continue;
            alignas(fanotify_event_metadata) char buffer[4096];
            const ssize_t got = read(fd_, buffer, sizeof buffer);
            if (got <= 0) continue;
            auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer);
            for (ssize_t left = got; FAN_EVENT_OK(event, left);
                 event = FAN_EVENT_NEXT(event, left)) {
                if (!acted) {
                    act();
                    acted = true;
                }
                const fanotify_response allow{event->fd, FAN_ALLOW};
                if (write(fd_, &allow, sizeof allow) != sizeof allow) ADD_FAILURE() << "answer";
                if (event->fd >= 0) close(event->fd);
            }
        }
        return acted;
    }

  private:
    int fd_ = -1;
    std::string why_;
};

struct SwapCase {
    const char* what;
    // Run as nobody in the shared folder while the build is held.
    std::string swap;
    // A part of the refusal, which names `named` (below the shared
    // folder); empty when the installer is built from what was walked.
    std::string refusal;
    std::string named;
};

void PrintTo(const SwapCase& c, std::ostream* out) {
    *out << c.what;
}

class SwappedSource : public testing::TestWithParam<SwapCase> {};

// shared/ (nobody's) holds the tree: a.txt, sub/notes.txt and the single
// source docs/readme.txt. The build is held at its first open of a.txt.
TEST_P(SwappedSource, IsNeverReadAndRootsSecretIsNeverPacked) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to act as another user";
    const SwapCase& c = GetParam();
    Scratch scratch;
    const fs::path shared = scratch / "shared";
    const fs::path secret = scratch / "secret";
    WriteBytes(shared / "tree/a.txt", "alpha\n");
    WriteBytes(shared / "tree/sub/notes.txt", "notes\n");
    WriteBytes(shared / "docs/readme.txt", "read me\n");
    GiveToNobody(shared, true);
    // Root's own folder, the stand-in for /etc: the names the sources have.
    WriteBytes(secret / "a.txt", kSecret);
    WriteBytes(secret / "notes.txt", kSecret);
    WriteBytes(secret / "readme.txt", kSecret);
    WriteBytes(secret / "sub/notes.txt", kSecret);
    ASSERT_EQ(chmod(secret.c_str(), 0700), 0);

    qempack_test::ScratchFolder mine;
    std::string swap = c.swap;
    for (size_t at; (at = swap.find("@SECRET")) != std::string::npos;) {
        swap.replace(at, 7, secret.string());
    }
    const fs::path manifest = qempack_test::WriteManifest(
        mine, qempack_test::HostSettings() + qempack_test::TreeEntry((shared / "tree").string()) +
                  qempack_test::DirectoryEntry("DOCS") +
                  qempack_test::FileEntry("README.TXT", (shared / "docs/readme.txt").string()));
    const fs::path out = mine / "install.run";

    OpenHold hold(shared / "tree/a.txt");
    if (!hold.ready()) GTEST_SKIP() << "no fanotify permission events: " << hold.why();
    std::atomic<bool> done{false};
    std::string refusal;
    std::thread build([&] {
        try {
            qempack::Build(
                qempack::BuildOptions{manifest, out, fs::path(QEMPACK_LIB_DIR), false, {}});
        } catch (const qempack::Failure& e) {
            refusal = e.what();
        }
        done = true;
    });
    bool swapped = false;
    const bool acted =
        hold.Serve([&] { swapped = AsNobody("cd " + shared.string() + " && " + swap); }, done);
    build.join();
    ASSERT_TRUE(acted) << "the build never opened a.txt";
    ASSERT_TRUE(swapped) << swap;

    const std::string built = fs::exists(out) ? ReadBytes(out) : "";
    EXPECT_EQ(built.find("SECRET-OF-ROOT"), std::string::npos) << "root's secret was packed";
    if (c.refusal.empty()) {
        EXPECT_EQ(refusal, "");
        for (const char* walked : {"alpha\n", "notes\n", "read me\n"}) {
            EXPECT_NE(built.find(walked), std::string::npos) << walked;
        }
        return;
    }
    EXPECT_NE(refusal.find(c.refusal), std::string::npos) << refusal;
    EXPECT_NE(refusal.find((shared / c.named).string()), std::string::npos) << refusal;
    EXPECT_FALSE(fs::exists(fs::symlink_status(out)));
    for (const fs::directory_entry& left : fs::directory_iterator(mine.path())) {
        EXPECT_EQ(left.path().filename().string().find(".qempack-"), std::string::npos)
            << left.path();
    }
}

const std::string kLinked = "became a symbolic link after the tree was read, and is not followed";

INSTANTIATE_TEST_SUITE_P(
    Swaps, SwappedSource,
    testing::Values(
        SwapCase{"a folder for a link to roots folder",
                 "mv tree/sub tree/sub.old && ln -s @SECRET tree/sub", kLinked, "tree/sub"},
        SwapCase{"a file for a link to roots file",
                 "mv tree/sub/notes.txt tree/notes.old && ln -s @SECRET/notes.txt "
                 "tree/sub/notes.txt",
                 kLinked, "tree/sub/notes.txt"},
        SwapCase{"a folder for a file", "mv tree/sub tree/sub.old && echo x > tree/sub",
                 "is no longer a folder", "tree/sub"},
        SwapCase{"a file for a named pipe",
                 "mv tree/sub/notes.txt tree/notes.old && mkfifo tree/sub/notes.txt",
                 "changed while it was being packed", "tree/sub/notes.txt"},
        SwapCase{"a folder for one of the other users",
                 "mkdir tree/mine && echo mine > tree/mine/notes.txt && mv tree/sub tree/sub.old "
                 "&& mv tree/mine tree/sub",
                 "changed while it was being packed", "tree/sub/notes.txt"},
        SwapCase{"the trees folder for a link to roots folder",
                 "mv tree tree.old && ln -s @SECRET tree", "", ""},
        SwapCase{"a single sources folder for a link to roots folder",
                 "mv docs docs.old && ln -s @SECRET docs",
                 "is a symbolic link of user nobody, which qempack, run by user root, does not "
                 "follow",
                 "docs"}),
    [](const testing::TestParamInfo<SwapCase>& p) { return qempack_test::CaseName(p.param.what); });

// What planning says of `manifest`: "" when it plans.
std::string PlanProblem(const fs::path& manifest) {
    try {
        qempack::PlanRelease(qempack::ReadManifest(manifest));
    } catch (const qempack::Failure& e) {
        return e.what();
    }
    return "";
}

// A link that another user put in a folder of the release, planted before
// the build rather than swapped in: followed only when root or the user
// running qempack made it (or, in a tree with links = "follow", the tree's
// owner), so root's own links keep working.
TEST(OtherUsersLink, IsFollowedNeitherInATreeNorOnASourcesWay) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to act as another user";
    Scratch scratch;
    const fs::path secret = scratch / "secret";
    WriteBytes(secret / "notes.txt", kSecret);
    ASSERT_EQ(chmod(secret.c_str(), 0700), 0);
    // Root's tree, with a folder nobody may write, and a shared folder
    // holding a single source.
    WriteBytes(scratch / "tree/a.txt", "alpha\n");
    fs::create_directories(scratch / "tree/drop");
    GiveToNobody(scratch / "tree/drop");
    WriteBytes(scratch / "shared/docs/readme.txt", "read me\n");
    GiveToNobody(scratch / "shared", true);
    ASSERT_TRUE(AsNobody("ln -s " + secret.string() + "/notes.txt " +
                         (scratch / "tree/drop/notes.txt").string() + " && ln -s docs " +
                         (scratch / "shared/to-docs").string()));

    qempack_test::ScratchFolder mine;
    const std::string settings = qempack_test::HostSettings();
    const fs::path tree = qempack_test::WriteManifest(
        mine,
        settings + qempack_test::TreeEntry((scratch / "tree").string(), "links = \"follow\"\n"),
        "tree.toml");
    const fs::path single = qempack_test::WriteManifest(
        mine,
        settings +
            qempack_test::FileEntry("README.TXT", (scratch / "shared/to-docs/readme.txt").string()),
        "single.toml");
    const std::string inTree = PlanProblem(tree);
    EXPECT_NE(inTree.find((scratch / "tree/drop/notes.txt").string() + " is a symbolic link to " +
                          secret.string() + "/notes.txt, which belongs to user nobody"),
              std::string::npos)
        << inTree;
    const std::string onTheWay = PlanProblem(single);
    EXPECT_NE(onTheWay.find((scratch / "shared/to-docs").string() +
                            " is a symbolic link of user nobody, which qempack, run by user "
                            "root, does not follow"),
              std::string::npos)
        << onTheWay;

    // The same links made by root are root's choice, and followed.
    ASSERT_EQ(lchown((scratch / "tree/drop/notes.txt").c_str(), 0, 0), 0);
    ASSERT_EQ(lchown((scratch / "shared/to-docs").c_str(), 0, 0), 0);
    EXPECT_EQ(PlanProblem(tree), "");
    EXPECT_EQ(PlanProblem(single), "");
}

}  // namespace
