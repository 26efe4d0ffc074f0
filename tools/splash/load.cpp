// Reading a splash screen from a screen dump or from ANSI art.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "tools/splash/ansi_art.h"
#include "tools/splash/splash.h"

namespace splash {
namespace {

// Only a regular file, opened without blocking (a named pipe would wait for a
// writer) and never read past the limit (a device such as /dev/zero never
// ends).
std::vector<uint8_t> ReadAll(const std::filesystem::path& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) throw Error(std::string("cannot open: ") + std::strerror(errno));
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};
    struct stat st;
    if (fstat(fd, &st) != 0) throw Error(std::string("cannot read: ") + std::strerror(errno));
    if (!S_ISREG(st.st_mode)) throw Error("not a regular file");
    const std::string tooLarge = "more than the " + std::to_string(kLargestSplashFile) +
                                 " bytes a splash screen may hold (a screen dump is 4000)";
    if (static_cast<uint64_t>(st.st_size) > kLargestSplashFile) {
        throw Error(std::to_string(st.st_size) + " bytes, " + tooLarge);
    }
    // One byte past the limit tells a file that grew meanwhile.
    std::vector<uint8_t> bytes(kLargestSplashFile + 1);
    size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t done = read(fd, bytes.data() + got, bytes.size() - got);
        if (done < 0 && errno == EINTR) continue;
        if (done < 0) throw Error(std::string("cannot read: ") + std::strerror(errno));
        if (done == 0) break;
        got += static_cast<size_t>(done);
    }
    if (got > kLargestSplashFile) throw Error(tooLarge);
    bytes.resize(got);
    return bytes;
}

bool HasBinExtension(const std::filesystem::path& path) {
    std::string extension = path.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == ".bin";
}

// 1-based line of the art that holds the byte, for messages.
size_t LineOf(std::span<const uint8_t> bytes, size_t offset) {
    return 1 + static_cast<size_t>(std::count(bytes.begin(), bytes.begin() + offset, '\n'));
}

}  // namespace

Screen LoadSplash(const std::filesystem::path& path) {
    std::vector<uint8_t> bytes = ReadAll(path);
    return HasBinExtension(path) ? ScreenFromBin(bytes) : ScreenFromAnsi(bytes);
}

Screen ScreenFromBin(std::span<const uint8_t> bytes) {
    size_t size = bytes.size();
    // Art tools append a SAUCE record to screen dumps as well.
    if (size != kScreenBytes) size = ansi_art::ReadSauce(bytes.data(), bytes.size()).artBytes;
    if (size != kScreenBytes)
        throw Error("a screen dump must hold exactly 4000 bytes (80x25 cells), this one holds " +
                    std::to_string(size));
    Screen screen;
    std::copy_n(bytes.begin(), kScreenBytes, screen.begin());
    return screen;
}

Screen ScreenFromAnsi(std::span<const uint8_t> bytes) {
    ansi_art::Sauce sauce = ansi_art::ReadSauce(bytes.data(), bytes.size());
    uint16_t width = kColumns;
    if (sauce.present && sauce.dataType == 1 && sauce.width != 0) {
        if (sauce.width > kColumns)
            throw Error("the art is " + std::to_string(sauce.width) +
                        " columns wide by its SAUCE record; the screen has 80");
        width = sauce.width;
    }
    std::array<uint8_t, kColumns * kRows * 2> drawn;
    ansi_art::Canvas canvas{drawn.data(), width, kRows};
    ansi_art::Result result = ansi_art::Decode(bytes.data(), sauce.artBytes, canvas);
    if (result.stop == ansi_art::Stop::kOverflow)
        throw Error("line " + std::to_string(LineOf(bytes, result.offset)) + " (byte " +
                    std::to_string(result.offset) + ") draws below row 25; the screen has 25 rows");
    // With ice colours the top bit means a bright background, which the
    // installer's screen (blink on) cannot show; say so in those words.
    if (sauce.present && (sauce.flags & ansi_art::kSauceIceColours)) {
        for (int row = 0; row < kRows; ++row) {
            for (int column = 0; column < width; ++column) {
                if (drawn[static_cast<size_t>(row * width + column) * 2 + 1] & 0x80)
                    throw Error("row " + std::to_string(row + 1) + ", column " +
                                std::to_string(column + 1) +
                                ": the art uses ice colours (a bright background); the screen "
                                "has backgrounds 0-7 only");
            }
        }
    }
    // Narrow art sits at the left of the screen; the rest stays blank.
    Screen screen;
    for (size_t i = 0; i < kScreenBytes; i += 2) {
        screen[i] = ' ';
        screen[i + 1] = ansi_art::kDefaultAttribute;
    }
    for (int row = 0; row < kRows; ++row) {
        std::copy_n(drawn.begin() + row * width * 2, width * 2,
                    screen.begin() + row * kColumns * 2);
    }
    return screen;
}

}  // namespace splash
