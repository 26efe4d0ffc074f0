// A release's symbolic links as the host installer makes them: after every
// file and directory, each from the destination down through real
// directories only, with a text that cannot lead above the destination
// whatever else the release or an earlier install left there.
#include "installer/links.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "installer/extraction.h"
#include "installer/places.h"
#include "installer/progress.h"
#include "platform/console.h"
#include "platform/failure.h"
#include "platform/files.h"
#include "tests/installer/installer_fixture.h"
#include "tests/installer/test_package.h"

namespace {

constexpr uint8_t kLink = 2;

TEST(LinkTargetTest, LeadingStepsNoMoreThanTheLinksDepthThenPlainNames) {
    struct Case {
        const char* text;
        uint8_t depth;
        bool good;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"a.txt", 0, true},
             {"doc/a.txt", 0, true},
             {"../libexec/tool", 1, true},
             {"..", 1, true},
             {"../../x", 2, true},
             {"../../etc", 1, false},
             {"..", 0, false},
             {"/etc", 3, false},
             {"", 2, false},
             {"a/..", 1, false},
             {"a/../../x", 2, false},
             {"./a", 1, false},
             {"a/.", 1, false},
             {"a//b", 1, false},
             {"a/", 1, false},
             {"..\\..\\x", 2, false},
         }) {
        EXPECT_EQ(LinkTargetStaysBelow(Text(c.text), c.depth), c.good)
            << c.text << " at depth " << int{c.depth};
    }
}

struct Row {
    const char* name;
    uint8_t kind;
    std::string data;
};

class LinkInstallTest : public InstallerTest {
  protected:
    // A package whose file entries hold `data` and whose links hold their
    // texts, in table order; the archive copy holds them back to back.
    void Install(const std::vector<Row>& rows) {
        TestPackage package;
        std::string payload;
        for (const Row& row : rows) {
            package.entries.push_back({row.name, row.kind, static_cast<int32_t>(row.data.size())});
            if (row.kind != 0) payload += row.data;
        }
        package.payload = payload;
        InstallPackage(package);
        WriteArchiveCopy(payload);
        SetProgressPosition(43, 8);
        PushKeys(" ");
    }

    void SetUp() override {
        InstallerTest::SetUp();
        dest_ = root_ / "dest";
        fs::create_directory(dest_);
    }

    std::string Destination() const { return DosName(dest_); }

    // Runs the installer's extraction in a child that must fail with
    // `number` at `at`.
    void ExpectFailure(uint16_t number, Place at) {
        EXPECT_EXIT(
            {
                CaptureStdout();
                HoldDestination(Text(Destination()));
                ExtractAll(Text(Destination()));
            },
            ::testing::ExitedWithCode(number), "");
        EXPECT_EQ(CapturedStdout(), FailureReport(number, at));
    }

    // Everything below `root_` but the destination and the start folder is
    // as it was: nothing was written outside.
    void ExpectNothingOutside() {
        for (const auto& entry : fs::directory_iterator(root_)) {
            const std::string name = entry.path().filename().string();
            EXPECT_TRUE(name == "dest" || name == start_.filename().string() ||
                        name == "stdout.txt" || name == "elsewhere")
                << "written outside: " << name;
        }
    }

    fs::path dest_;
};

const std::vector<Row> kTool = {
    {"bin", 0, ""},
    {"tool", kLink, "../libexec/tool"},
    {"libexec", 0, ""},
    {"tool", 1, "#!/bin/sh\necho tool\n"},
};

TEST_F(LinkInstallTest, ALinkIsMadeAfterTheFilesAndReadsWhatItPointsTo) {
    Install(kTool);
    HoldDestination(Text(Destination()));
    ExtractAll(Text(Destination()));
    ASSERT_TRUE(fs::is_symlink(dest_ / "bin/tool"));
    EXPECT_EQ(fs::read_symlink(dest_ / "bin/tool"), "../libexec/tool");
    EXPECT_EQ(ReadHostFile(dest_ / "bin/tool"), "#!/bin/sh\necho tool\n");
    EXPECT_EQ(fs::current_path(), start_);
    EXPECT_FALSE(fs::exists(start_ / "TEMPINST.QEM"));
}

TEST_F(LinkInstallTest, AReinstallReplacesItsOwnLinksAndAFileAtTheName) {
    struct Earlier {
        const char* what;
        void (*make)(const fs::path& at);
    };
    for (const Earlier& earlier : std::initializer_list<Earlier>{
             {"its own link",
              [](const fs::path& at) { fs::create_symlink("../libexec/tool", at); }},
             {"a link elsewhere",
              [](const fs::path& at) { fs::create_symlink("/etc/passwd", at); }},
             {"a plain file", [](const fs::path& at) { WriteHostFile(at, "old"); }},
         }) {
        fs::remove_all(dest_);
        fs::create_directories(dest_ / "bin");
        earlier.make(dest_ / "bin/tool");
        Install(kTool);
        HoldDestination(Text(Destination()));
        ExtractAll(Text(Destination()));
        ASSERT_TRUE(fs::is_symlink(dest_ / "bin/tool")) << earlier.what;
        EXPECT_EQ(fs::read_symlink(dest_ / "bin/tool"), "../libexec/tool") << earlier.what;
        // Nothing of the layer's own is left beside it.
        EXPECT_EQ(std::distance(fs::directory_iterator(dest_ / "bin"), fs::directory_iterator()), 1)
            << earlier.what;
    }
}

using LinkInstallDeathTest = LinkInstallTest;

TEST_F(LinkInstallDeathTest, ACraftedTextThatLeadsOutIsNeverMade) {
    for (const char* text : {"../../etc", "/etc", "../x/../../etc", ""}) {
        fs::remove_all(dest_);
        fs::create_directory(dest_);
        Install({{"S", 0, ""}, {"X", kLink, text}});
        ExpectFailure(kErrorInvalidData, kAtLinkTarget);
        EXPECT_FALSE(fs::is_symlink(dest_ / "S/X")) << text;
        ExpectNothingOutside();
    }
}

// s/x -> .. is harmless on its own; s/x/y -> ../.. is two steps from two
// directories down, but made through s/x it would lie in the destination
// itself and climb two above it.
TEST_F(LinkInstallDeathTest, TwoLinksThatTogetherWouldEscapeAreRefused) {
    const std::vector<Row> escape = {
        {"S", 0, ""}, {"X", kLink, ".."}, {"S\\X", 0, ""}, {"Y", kLink, "../.."}};
    // Fresh: the directory S\X stands where the first link would go.
    Install(escape);
    ExpectFailure(kErrorAccessDenied, kAtLinkMake);
    EXPECT_FALSE(fs::is_symlink(dest_ / "S/X"));
    ExpectNothingOutside();
    // Over an earlier install's S/X -> ..: no link is made through it.
    fs::remove_all(dest_);
    fs::create_directories(dest_ / "S");
    fs::create_symlink("..", dest_ / "S/X");
    Install(escape);
    ExpectFailure(kErrorAccessDenied, kAtLinkMake);
    EXPECT_FALSE(fs::exists(dest_ / "Y"));
    EXPECT_FALSE(fs::is_symlink(root_ / "Y"));
    ExpectNothingOutside();
}

// The link's directory is made as a directory before the link could be;
// the link then finds it in its way and is refused, and the file stays
// inside the destination.
TEST_F(LinkInstallDeathTest, ALinkThenAFileBeneathItLeavesTheFileInside) {
    Install({{"D", kLink, "S"}, {"S", 0, ""}, {"D", 0, ""}, {"F", 1, "file"}});
    ExpectFailure(kErrorAccessDenied, kAtLinkMake);
    EXPECT_EQ(ReadHostFile(dest_ / "D/F"), "file");
    EXPECT_FALSE(fs::is_symlink(dest_ / "D"));
    ExpectNothingOutside();
}

// As for files: a directory on the way that is another user's link is not
// entered, and nothing is made where it leads.
TEST_F(LinkInstallDeathTest, AnotherUsersLinkOnTheWayIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give a link to another user";
    fs::create_directory(root_ / "elsewhere");
    fs::create_symlink(root_ / "elsewhere", dest_ / "S");
    ASSERT_EQ(lchown((dest_ / "S").c_str(), 65534, 65534), 0);
    Install({{"S", 0, ""}, {"X", kLink, "a"}, {"a", 1, "a"}});
    ExpectFailure(kErrorAccessDenied, kAtExtractEnterDir);
    EXPECT_TRUE(fs::is_empty(root_ / "elsewhere"));
    ExpectNothingOutside();
}

}  // namespace
