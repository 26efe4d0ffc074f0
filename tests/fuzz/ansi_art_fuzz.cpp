// The splash-screen importer given any file an artist might hand in: ANSI
// art with or without its SAUCE record, or a screen dump. The first byte
// picks the size of a bare canvas that the art is also drawn on, so that
// narrow and short canvases get their edges tried; the canvas lives on the
// heap at its exact size, where a write past it is caught.
//
// What must hold: the SAUCE reader never claims more art than there is,
// drawing stays inside the canvas, the importer either gives a screen or
// refuses with splash::Error, and a screen the layout check accepts stamps
// without complaint into one that the check accepts again, unchanged by a
// second stamp.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <memory>
#include <span>

#include "tools/splash/ansi_art.h"
#include "tools/splash/splash.h"

namespace {

void Require(bool holds) {
    if (!holds) abort();
}

void DrawOnBareCanvas(uint8_t shape, const uint8_t* data, size_t size) {
    const uint16_t columns = static_cast<uint16_t>(1 + shape % ansi_art::kMaxColumns);
    const uint16_t rows = static_cast<uint16_t>(1 + (shape >> 4) * 2);
    const size_t bytes = static_cast<size_t>(columns) * rows * 2;
    std::unique_ptr<uint8_t[]> cells(new uint8_t[bytes]);
    ansi_art::Canvas canvas{cells.get(), columns, rows};
    const ansi_art::Result result = ansi_art::Decode(data, size, canvas);
    Require(result.rowsUsed <= rows);
    if (result.stop == ansi_art::Stop::kOverflow) {
        Require(result.offset < size);
        Require(result.column < columns);
    }
}

void Import(const uint8_t* data, size_t size) {
    const ansi_art::Sauce sauce = ansi_art::ReadSauce(data, size);
    Require(sauce.artBytes <= size);
    if (sauce.present) Require(sauce.artBytes + ansi_art::kSauceBytes <= size);

    const std::span<const uint8_t> bytes(data, size);
    splash::Screen screen;
    try {
        screen = splash::ScreenFromAnsi(bytes);
    } catch (const splash::Error&) {
        return;
    }
    if (!splash::CheckSplash(screen).empty()) {
        bool refused = false;
        try {
            splash::StampLayout(screen);
        } catch (const splash::Error&) {
            refused = true;
        }
        Require(refused);
        return;
    }
    const splash::Screen stamped = splash::StampLayout(screen);
    Require(splash::CheckSplash(stamped).empty());
    Require(splash::StampLayout(stamped) == stamped);
}

void ImportDump(const uint8_t* data, size_t size) {
    try {
        const splash::Screen screen = splash::ScreenFromBin(std::span<const uint8_t>(data, size));
        splash::CheckSplash(screen);
    } catch (const splash::Error&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    DrawOnBareCanvas(data[0], data + 1, size - 1);
    Import(data + 1, size - 1);
    ImportDump(data + 1, size - 1);
    return 0;
}
