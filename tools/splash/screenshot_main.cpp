// qem-screenshot: draws an 80x25 text screen as a 640x400 PNG with a CP437
// 8x16 font, so that a screen can be looked at without running anything.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/splash/splash.h"

namespace {

// Command-line front end that turns one screen dump or splash file into a PNG. It parses the
// options, loads the screen, chooses the palette, loads the font and passes all three to
// RenderPng. A splash::Error from any of these steps ends up as one line on stderr and exit status
// 1.
std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw splash::Error("cannot open " + path);
    // Stream buffer iterators copy the raw bytes; formatted ones would skip those that look like
    // white space.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "Draws a 4000-byte text screen dump (80x25 cells, character then attribute) as a PNG."};
    std::string input;
    std::string output;
    std::string dacPath;
    std::string fontPath = splash::kDefaultFontPath;
    bool asSplash = false;
    app.add_option("IN", input, "the screen dump, or with --splash a splash screen")->required();
    app.add_option("OUT", output, "the PNG to write")->required();
    app.add_flag("--splash", asSplash,
                 "IN is a splash screen (.ans or .bin): check it and draw it with the stage "
                 "labels, lamps and markers stamped in, as the installer shows it");
    app.add_option("--dac", dacPath, "a 768-byte DAC dump giving the colours (default: the VGA's)");
    app.add_option("--font", fontPath, "a PSF font, 8 pixels wide")->capture_default_str();
    // Returns from main by itself on a bad command line or a request for help.
    CLI11_PARSE(app, argc, argv);

    try {
        splash::Screen screen;
        try {
            screen = asSplash ? splash::StampLayout(splash::LoadSplash(input))
                              : splash::ScreenFromBin(ReadFile(input));
        } catch (const splash::Error& e) {
            // The library's messages name the cell or byte at fault but not the file, so the
            // input's name is put in front here.
            throw splash::Error(input + ": " + e.what());
        }
        splash::Palette palette =
            dacPath.empty() ? splash::DefaultPalette() : splash::PaletteFromDac(ReadFile(dacPath));
        splash::RenderPng(screen, palette, splash::LoadPsfFont(fontPath), output);
    } catch (const splash::Error& e) {
        std::fprintf(stderr, "qem-screenshot: %s\n", e.what());
        return 1;
    }
    return 0;
}
