// The place map that the build writes from the sources' place constants.
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "tests/files/files_fixture.h"

namespace {

// Runs the place map script as a separate process over a small made-up source tree in the scratch
// directory, then checks the map it writes or its refusal. Each test writes its sources first and
// calls WriteMap after, which leaves the script's complaints in errors.txt for the test to read.
class PlaceMapTest : public ScratchDirTest {
  protected:
    void SetUp() override {
        ScratchDirTest::SetUp();
        for (const char* folder : {"installer", "textui", "platform"}) {
            ASSERT_EQ(mkdir(folder, 0777), 0);
        }
    }
    // The script's exit code.
    int WriteMap() {
        std::string command = std::string("'") + QEM_PLACE_MAP_SCRIPT + "' '" + scratch_ +
                              "/places.map' '" + scratch_ + "' installer textui platform 2>'" +
                              scratch_ + "/errors.txt'";
        // A shell that did not exit normally gives -1, which a test expecting 0 still sees as a
        // failure.
        int status = system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

TEST_F(PlaceMapTest, MapsEachNumberToItsConstantAndCallSites) {
    WriteHostFile("installer/places.h",
                  "constexpr uint16_t kFirstModule = 0x0001;\n"
                  "constexpr Place kAtOpen = MakePlace(kFirstModule, 0x0001);\n"
                  "constexpr Place kAtAVeryLongNameThatTheFormatterBrokeOverTwoLines =\n"
                  "    MakePlace(kFirstModule, 10);\n");
    // The module is decimal and the offset lower-case hex, yet the map must print both as four
    // upper-case hex digits: 240 becomes 00F0.
    WriteHostFile("platform/host_places.h",
                  "constexpr uint16_t kHostModule = 240;\n"
                  "constexpr Place kAtUnused = MakePlace(kHostModule, 0x00ff);\n");
    // kAttributeDirectory also begins with kAt but is no place constant, so it must add nothing to
    // the map.
    WriteHostFile("installer/a.cpp",
                  "#include \"places.h\"\n"
                  "void F() {\n"
                  "    OpenExisting(file, 1, kAtOpen);\n"
                  "    // kAtOpen in a comment is no call site\n"
                  "    FindEntry(name, kAttributeDirectory);\n"
                  "    G(kAtOpen); H(kAtAVeryLongNameThatTheFormatterBrokeOverTwoLines);\n"
                  "}\n");
    WriteHostFile("textui/b.cpp", "X(kAtAVeryLongNameThatTheFormatterBrokeOverTwoLines);\n");
    ASSERT_EQ(WriteMap(), 0) << ReadHostFile("errors.txt");
    std::string map = ReadHostFile("places.map");
    // Drops whatever precedes the first line starting with 0; with no such line, npos + 1 wraps to
    // 0 and the whole map is compared.
    std::string body = map.substr(map.find("\n0") + 1);
    EXPECT_EQ(body,
              "0001:0001 kAtOpen installer/a.cpp:3 installer/a.cpp:6\n"
              "0001:000A kAtAVeryLongNameThatTheFormatterBrokeOverTwoLines installer/a.cpp:6 "
              "textui/b.cpp:1\n"
              "00F0:00FF kAtUnused (no call site)\n");
}

TEST_F(PlaceMapTest, RefusesTwoConstantsWithOneNumber) {
    // Spelled differently but equal in value, so comparing the source text would miss the clash.
    WriteHostFile("installer/places.h",
                  "constexpr Place kAtFirst = MakePlace(0x0002, 0x0003);\n"
                  "constexpr Place kAtSecond = MakePlace(2, 3);\n");
    EXPECT_NE(WriteMap(), 0);
    std::string errors = ReadHostFile("errors.txt");
    EXPECT_NE(errors.find("kAtFirst"), std::string::npos) << errors;
    EXPECT_NE(errors.find("0002:0003"), std::string::npos) << errors;
    EXPECT_FALSE(HostEntryExists("places.map"));
}

}  // namespace
