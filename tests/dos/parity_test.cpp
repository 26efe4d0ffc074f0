// The two targets side by side: the same installer, the same keys and the
// same failing scenario leave the same 4000 bytes in the text buffer, on
// the dos target in DOSBox and on the host target headless.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "installer/main_sequence.h"
#include "installer/package_format.h"
#include "platform/host/host_console.h"
#include "tests/dos/dosbox_machine.h"
#include "tests/dos/host_installer.h"

extern "C" uint8_t qem_package_data[];

namespace dostest {
namespace {

const fs::path kSample = QEM_SAMPLE_DIR;

std::string Slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Cell by cell, for a failure message that says where the screens part.
std::string FirstDifference(const std::string& dos, const std::string& host) {
    for (size_t i = 0; i < dos.size() && i < host.size(); ++i) {
        if (dos[i] == host[i]) continue;
        std::ostringstream text;
        text << "column " << i / 2 % 80 + 1 << ", row " << i / 160 + 1 << ": "
             << (i % 2 ? "attribute" : "character") << " dos " << std::hex
             << int(static_cast<uint8_t>(dos[i])) << ", host "
             << int(static_cast<uint8_t>(host[i]));
        return text.str();
    }
    return dos.size() == host.size() ? "none" : "the sizes differ";
}

// A destination that names a plain file is accepted, and the run fails
// when it enters it: the screen is then the release panel turned into the
// progress area, with the lamps of the run's start.
TEST(DosParity, TheScreenAtAFailureIsTheSameOnBothTargets) {
    const std::string installer = Slurp(kSample / "INSTALL.EXE");

    DosMachine dos;
    dos.Copy(kSample / "INSTALL.EXE", "INSTALL.EXE");
    dos.Copy(BuiltProgram("PROBE.EXE"), "PROBE.EXE");
    dos.Write("FILE", "a plain file");
    dos.Keys(Typed("FILE") + Keys{kEnter, kSpace});
    DosRun run = dos.Run({"INSTALL.EXE > OUT.TXT", "PROBE save"});
    ASSERT_EQ(run.exitCodes[0], 3) << run.Describe();
    const std::string dosScreen = dos.Read("SCREEN.BIN");
    ASSERT_EQ(dosScreen.size(), 4000u);

    // The host installer with the dos one's package block; its payload is
    // the test program's last bytes, which this scenario never installs.
    ASSERT_TRUE(UsePackageBlockOf(installer));
    UseOwnBytesAsPayload();
    DosMachine host;  // a scratch folder as the host installer's start directory
    host.Write("FILE", "a plain file");
    const fs::path screen = host.HostPath("SCREEN.BIN");
    const fs::path report = host.HostPath("OUT.TXT");
    EXPECT_EXIT(
        {
            fs::current_path(host.Drive());
            int out = open(report.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(out, STDOUT_FILENO);
            StartConsoleHeadless();
            PushInput("FILE\r ", 6);
            SaveScreenAtExitTo(screen);
            RunInstaller();
        },
        ::testing::ExitedWithCode(3), "");
    const std::string hostScreen = Slurp(screen);

    EXPECT_TRUE(dosScreen == hostScreen)
        << "first difference: " << FirstDifference(dosScreen, hostScreen);
    EXPECT_EQ(dos.Read("OUT.TXT"), "Runtime error 003 at 0003:0003.\r\n");
    EXPECT_EQ(Slurp(report), "Runtime error 003 at 0003:0003.\n");
}

}  // namespace
}  // namespace dostest
