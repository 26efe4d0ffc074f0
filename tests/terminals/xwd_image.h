// Window pictures as X's xwd tool dumps them (the XWD format, version 7),
// read into plain 8-bit RGB, and written out as PNG for people to look at.
#pragma once

#include <stdint.h>

#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace terminal_test {

struct Pixel {
    uint8_t r, g, b;
    bool operator==(const Pixel&) const = default;
    uint32_t Packed() const { return (uint32_t{r} << 16) | (uint32_t{g} << 8) | b; }
};
// Rows of pixels are handed to libpng as they lie in memory.
static_assert(sizeof(Pixel) == 3);

struct Image {
    int width = 0;
    int height = 0;
    std::vector<Pixel> pixels;  // row by row from the top left

    const Pixel& At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

class XwdError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A Z-format dump of a true- or direct-colour window, 8 to 32 bits a pixel in
// either byte order. Anything else, or a dump cut short, throws XwdError
// with what is wrong.
Image ImageFromXwd(std::span<const uint8_t> bytes);
Image LoadXwd(const std::filesystem::path& path);

// Throws XwdError when the file cannot be written.
void SavePng(const Image& image, const std::filesystem::path& path);

}  // namespace terminal_test
