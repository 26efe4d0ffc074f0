// Runs MS-DOS programs in DOSBox for the dos tests: headless, at a fixed
// speed, with a folder of the host mounted as drive C:. The steps go into a
// batch file on that drive; each step's exit code is read with an
// ERRORLEVEL ladder. Keys come from KEYFEED.COM, which hands them out one at
// a time as the programs ask the BIOS for keys, so runs are repeatable.
//
//     DosMachine dos;                       // a fresh, empty drive C:
//     dos.Copy(kInstaller, "INSTALL.EXE");
//     dos.Keys(Typed("GAME") + Keys{kEnter, kDumpScreen, kSpace});
//     DosRun run = dos.Run({"INSTALL.EXE > OUT.TXT"});
//     EXPECT_EQ(run.exitCodes[0], 0) << run.Describe();
//     std::string screen = dos.Read("SCREEN1.BIN");
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace dostest {

namespace fs = std::filesystem;

// Keystrokes as the BIOS stores them: scan code << 8 | character.
using Keys = std::vector<uint16_t>;

constexpr uint16_t kEnter = 0x1C0D;
constexpr uint16_t kEsc = 0x011B;
constexpr uint16_t kSpace = 0x3920;
constexpr uint16_t kBackspace = 0x0E08;
constexpr uint16_t kCtrlC = 0x2E03;
constexpr uint16_t kHome = 0x4700;
constexpr uint16_t kLeft = 0x4B00;
constexpr uint16_t kRight = 0x4D00;
constexpr uint16_t kEnd = 0x4F00;
constexpr uint16_t kInsert = 0x5200;
constexpr uint16_t kDelete = 0x5300;
constexpr uint16_t kF1 = 0x3B00;
// Not keys: orders to KEYFEED.COM, carried out when the program next asks
// for a key. A Ctrl-Break as the BIOS makes one; the 4000 bytes of the text
// buffer written to C:\SCREEN1.BIN, SCREEN2.BIN, ...; the time and date
// words of every INT 21h 5701h call so far (4 bytes each, in order) written
// to C:\STAMPS.BIN, since DOSBox's own 5701h sets nothing.
constexpr uint16_t kCtrlBreak = 0xFFFF;
constexpr uint16_t kDumpScreen = 0xFFFE;
constexpr uint16_t kDumpStamps = 0xFFFD;

// Printable characters, each with scan code 0 (programs here read the
// character code only).
Keys Typed(const std::string& text);
Keys operator+(Keys a, const Keys& b);

struct DosRun {
    std::vector<int> exitCodes;  // one per step; -1 when the step never ended
    bool timedOut = false;
    std::string log;  // DOSBox's own output, for failure messages
    std::string Describe() const;
};

class DosMachine {
  public:
    DosMachine();
    ~DosMachine();
    DosMachine(const DosMachine&) = delete;
    DosMachine& operator=(const DosMachine&) = delete;

    // The folder mounted as C:.
    const fs::path& Drive() const { return drive_; }
    // A host file copied to a path on C: ("SUB\\A.EXE" or "SUB/A.EXE").
    void Copy(const fs::path& from, const std::string& to);
    void Write(const std::string& to, const std::string& bytes);
    std::string Read(const std::string& path) const;
    bool Exists(const std::string& path) const;
    fs::path HostPath(const std::string& path) const;

    // Keys for the run: KEYFEED.COM is loaded first with them.
    void Keys(const dostest::Keys& keys);
    // A floppy image mounted as A: (imgmount), for a small disk.
    void Floppy(const std::string& image);
    // A second folder mounted as D:, whose free room DOSBox gives as
    // `freeKilobytes` (a figure only: DOSBox does not hold writes to it).
    void FolderD(int freeKilobytes);
    const fs::path& DriveD() const { return driveD_; }

    // Runs the steps, command lines of the batch file in order, and waits
    // for DOSBox to end, at most `limit`.
    DosRun Run(const std::vector<std::string>& steps,
               std::chrono::seconds limit = std::chrono::seconds(90));

  private:
    fs::path root_;  // holds the drive, the configuration and the log
    fs::path drive_;
    bool keys_ = false;
    bool floppy_ = false;
    fs::path driveD_;
    int freeD_ = -1;
};

// The programs the tests run, built with the dos toolchain.
fs::path BuiltProgram(const std::string& name);

// FAT12 images of a 160 KiB single-sided floppy (320 clusters of 512
// bytes free) and of a 360 KiB double-sided one (354 clusters of 1024
// bytes), empty.
std::string EmptyFloppy160k();
std::string EmptyFloppy360k();

}  // namespace dostest
