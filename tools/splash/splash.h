// Splash screens: the 80x25 background picture an installer shows behind its
// stage labels and lamps. Loads one from a 4000-byte screen dump (.bin) or from
// ANSI art (.ans with its SAUCE record), checks that the art keeps to the
// cells the picture may use, stamps in the fixed parts of the layout, and
// draws any 80x25 screen as a PNG with a real CP437 8x16 font.
//
// Every function that can fail throws splash::Error with a message that names
// the cell or byte at fault but not the file; callers add the file's name.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace splash {

constexpr int kColumns = 80;
constexpr int kRows = 25;
constexpr size_t kScreenBytes = 4000;

// Row by row from the top left, each cell a character byte then an attribute
// byte: the text buffer's own layout.
using Screen = std::array<uint8_t, kScreenBytes>;

class Error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// ---- Loading ----------------------------------------------------------------

// The largest splash file read: ANSI art for one screen with a colour change
// at every cell and a SAUCE record with its comments stays far below it.
constexpr size_t kLargestSplashFile = 256 * 1024;

// A file whose name ends in .bin (any case) must be a 4000-byte screen; any
// other file is read as ANSI art. Only a regular file of up to
// kLargestSplashFile bytes is read.
Screen LoadSplash(const std::filesystem::path& path);
Screen ScreenFromBin(std::span<const uint8_t> bytes);
// Art wider than 80 columns (by its SAUCE record), running below row 25, or
// drawing a bright background that its SAUCE record declares (ice colours)
// is refused. The installer's screen blinks instead, so a blinking cell
// comes through with its blink bit set, for CheckSplash to refuse.
Screen ScreenFromAnsi(std::span<const uint8_t> bytes);

// ---- The layout -------------------------------------------------------------

// What a cell of the background screen is for. Rows and columns are 1-based.
enum class CellRole {
    kPicture,  // the art draws here, any glyph and colour without the blink bit
    kBlank,    // a space on black; the installer may write here
    kLabel,    // a character of a stage label, attribute 05h
    kLamp,     // a status lamp, glyph FEh in attribute 04h
    kMarker,   // a '>' in attribute 04h in front of the release panel
};

CellRole RoleOf(int row, int column);
// The character and attribute the layout fixes for a cell that is not
// picture (a blank is a space in attribute 0Fh).
uint8_t FixedChar(int row, int column);
uint8_t FixedAttribute(int row, int column);

// One message per cell that breaks the layout, e.g. "row 8, column 40: must
// be blank (destination field and progress bar); the art has character DBh in
// attribute 1Eh". Empty when the art may be shown. A cell outside the picture
// may hold a blank glyph (space, 00h or FFh) on black, or exactly what the
// layout puts there.
std::vector<std::string> CheckSplash(const Screen& art);

// Checks the art (throwing Error with the problems found) and returns it with
// the labels, lamps and markers written in and every other cell outside the
// picture a space in attribute 0Fh.
Screen StampLayout(const Screen& art);

// ---- The default picture ----------------------------------------------------

// The longest title the default picture shows.
inline constexpr size_t kTitleCapacity = 40;

// A picture for a release without art of its own, showing its title and its
// releaser (CP437 texts; a longer title is cut). It keeps to the picture's
// cells, so StampLayout accepts it.
Screen DefaultArt(std::string_view title, std::string_view releaser);

// ---- Drawing ----------------------------------------------------------------

struct Rgb {
    uint8_t r, g, b;
};
// The 16 text colours as 8-bit RGB.
using Palette = std::array<Rgb, 16>;

// The VGA's power-on text colours.
Palette DefaultPalette();
// The colours a 768-byte DAC (256 entries of 6-bit red, green, blue) gives
// the 16 text colours through the attribute controller's power-on mapping.
Palette PaletteFromDac(std::span<const uint8_t> dac);

struct Font {
    int width = 8;
    int height = 16;
    // 256 glyphs in CP437 order, `height` bytes each, the top row first and
    // the leftmost pixel in the high bit.
    std::vector<uint8_t> glyphs;
};

inline constexpr const char* kDefaultFontPath = "/usr/share/consolefonts/default8x16.psf.gz";

// A PC Screen Font, version 1 or 2, gzip-compressed or plain, 8 pixels wide.
// When the font carries a Unicode table its glyphs are picked by the CP437
// characters' code points; otherwise its first 256 glyphs are taken as CP437.
Font LoadPsfFont(const std::filesystem::path& path = kDefaultFontPath);
Font FontFromPsf(std::span<const uint8_t> bytes);

constexpr int kImageWidth = kColumns * 8;
constexpr int kImageHeight = kRows * 16;

// 80x25 cells drawn with the font: RGB bytes, row by row, 640x400 for an
// 8x16 font. Blinking cells are drawn in their visible phase.
std::vector<uint8_t> RenderRgb(const Screen& cells, const Palette& palette, const Font& font);
void RenderPng(const Screen& cells, const Palette& palette, const Font& font,
               const std::filesystem::path& out);

}  // namespace splash
