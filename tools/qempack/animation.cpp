/*
 * Renders a recording as a run of distinct pictures and writes them as a looping GIF. Frames walks
 * the stretches of ShownTimeline, has Picture draw each one at the ticks where something may
 * blink, and hands on the pictures that differ from the one handed on before. WriteAnimation
 * passes them to GifWriter, which encodes just the rectangle that changed. Both Frames and
 * WriteAnimation hold one picture back, because how long it shows is known only when the next one
 * starts. The writer must be closed before the output is committed.
 */
#include "tools/qempack/animation.h"

#include <fmt/format.h>
#include <gif_lib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <functional>

#include "tools/qempack/failure.h"
#include "tools/qempack/scratch_files.h"

namespace qempack {
namespace {

// The adapter blinks characters with bit 7 set every 16 frames and the
// cursor every 8.
constexpr uint32_t kCursorHalfPeriod = 8;
// Must stay a multiple of the cursor's half period: Frames steps a screen with a cursor by 8 ticks
// alone and so also lands on the blink's turns at 16, 32 and so on.
constexpr uint32_t kBlinkHalfPeriod = 16;

// Whether the screen shows anything at all, the cursor aside: a screen of
// one colour does not.
bool ShowsAnything(const RecordedScreen& screen, const splash::Font& font) {
    splash::Screen cells;
    std::copy(screen.text.begin(), screen.text.end(), cells.begin());
    const std::vector<uint8_t> rgb =
        splash::RenderRgb(cells, splash::PaletteFromDac(screen.dac), font);
    // Colours are compared as rendered, not the characters: a screen of text whose palette is
    // faded to black counts as blank. Pixel 0 is the reference, so the search starts at the second
    // one.
    for (size_t at = 3; at < rgb.size(); at += 3) {
        if (std::memcmp(&rgb[at], &rgb[0], 3) != 0) return true;
    }
    return false;
}

// Attribute bytes follow their characters, so they lie at the odd offsets.
bool Blinks(const RecordedScreen& screen) {
    for (size_t at = 1; at < screen.text.size(); at += 2) {
        if (screen.text[at] & 0x80) return true;
    }
    return false;
}

// The picture at `tick`: blinking characters in their phase, then the
// cursor in its cell's foreground colour.
std::vector<uint8_t> Picture(const RecordedScreen& screen, uint32_t tick,
                             const splash::Font& font) {
    splash::Screen cells;
    std::copy(screen.text.begin(), screen.text.end(), cells.begin());
    // Ticks 0..15 show the characters, 16..31 hide them, 32 shows them again. The attribute stays,
    // so the cell keeps its colours. `tick` counts from the animation's start, so the phase runs
    // on across a change of screen.
    if ((tick / kBlinkHalfPeriod) % 2 == 1) {
        for (size_t at = 0; at < cells.size(); at += 2) {
            if (cells[at + 1] & 0x80) cells[at] = ' ';
        }
    }
    const splash::Palette palette = splash::PaletteFromDac(screen.dac);
    std::vector<uint8_t> rgb = splash::RenderRgb(cells, palette, font);
    // The cursor's place counts from 1. One outside the screen is not drawn, which also keeps the
    // cell and pixel indexes below in range.
    const bool cursorOn = screen.cursorShown && (tick / kCursorHalfPeriod) % 2 == 0 &&
                          screen.cursorColumn >= 1 && screen.cursorColumn <= splash::kColumns &&
                          screen.cursorRow >= 1 && screen.cursorRow <= splash::kRows;
    if (cursorOn) {
        const size_t cell = static_cast<size_t>((screen.cursorRow - 1) * splash::kColumns +
                                                screen.cursorColumn - 1);
        const splash::Rgb colour = palette[cells[cell * 2 + 1] & 0x0F];
        const int width = splash::kColumns * font.width;
        // The underline takes the last two lines of the cell, 14 and 15 in a font 16 high; any
        // other cursor fills the cell.
        const int first = screen.cursorUnderline ? font.height - 2 : 0;
        for (int y = first; y < font.height; ++y) {
            for (int x = 0; x < font.width; ++x) {
                const size_t pixel =
                    (static_cast<size_t>((screen.cursorRow - 1) * font.height + y) * width +
                     static_cast<size_t>((screen.cursorColumn - 1) * font.width + x)) *
                    3;
                rgb[pixel] = colour.r;
                rgb[pixel + 1] = colour.g;
                rgb[pixel + 2] = colour.b;
            }
        }
    }
    return rgb;
}

// Holds the giflib handle from the constructor to Close. Every picture given to Put must have the
// full width and height, three bytes a pixel, since it is compared with the one before by
// position.
class GifWriter {
  public:
    GifWriter(const OutputFile& out, const std::filesystem::path& path, int width, int height)
        : path_(path), width_(width), height_(height) {
        int error = 0;
        // giflib closes the descriptor it is given; the output keeps its own.
        const int fd = dup(out.fd());
        if (fd < 0)
            throw Failure(fmt::format("cannot write {}: {}", path.string(), std::strerror(errno)));
        gif_ = EGifOpenFileHandle(fd, &error);
        if (!gif_) {
            // No handle has taken over the duplicate here, so it is closed by hand.
            close(fd);
            Fail(error);
        }
        // The version goes out with the screen descriptor, so it is set first; the loop and delay
        // extensions belong to GIF89. There is no global colour map, as each picture brings its
        // own.
        EGifSetGifVersion(gif_, true);
        if (EGifPutScreenDesc(gif_, width, height, 8, 0, nullptr) == GIF_ERROR) Fail();
        // Played again and again, with the black screen of the install's
        // end between the rounds.
        static const char kApplication[] = "NETSCAPE2.0";
        // Sub-block 1, then a 16-bit repeat count, low byte first; 0 means without end.
        const GifByteType loop[3] = {1, 0, 0};
        if (EGifPutExtensionLeader(gif_, APPLICATION_EXT_FUNC_CODE) == GIF_ERROR ||
            EGifPutExtensionBlock(gif_, 11, kApplication) == GIF_ERROR ||
            EGifPutExtensionBlock(gif_, 3, loop) == GIF_ERROR ||
            EGifPutExtensionTrailer(gif_) == GIF_ERROR) {
            Fail();
        }
    }

    // Acts when an exception came before Close. The error is dropped, since a destructor must not
    // throw.
    ~GifWriter() {
        if (gif_) EGifCloseFile(gif_, nullptr);
    }

    // Draws the part of `rgb` that differs from what is shown, held for
    // `delay` hundredths of a second.
    void Put(const std::vector<uint8_t>& rgb, uint64_t delay) {
        // The bounds start inside out, so the first differing pixel sets all four, and `right`
        // stays -1 if there is none. Differences at (5,2) and (9,7) give left 5, top 2, width 5
        // and height 6.
        int left = width_, top = height_, right = -1, bottom = -1;
        if (shown_.empty()) {
            left = top = 0;
            right = width_ - 1;
            bottom = height_ - 1;
        } else {
            for (int y = 0; y < height_; ++y) {
                for (int x = 0; x < width_; ++x) {
                    const size_t at = (static_cast<size_t>(y) * width_ + x) * 3;
                    if (std::memcmp(&rgb[at], &shown_[at], 3) == 0) continue;
                    left = std::min(left, x);
                    right = std::max(right, x);
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                }
            }
            // Nothing changed (the caller merges such pictures): one pixel
            // carries the delay.
            if (right < 0) left = right = top = bottom = 0;
        }
        const int w = right - left + 1;
        const int h = bottom - top + 1;
        std::vector<GifColorType> colours;
        std::vector<GifPixelType> pixels(static_cast<size_t>(w) * h);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const uint8_t* p = &rgb[(static_cast<size_t>(top + y) * width_ + left + x) * 3];
                // The picture's colour map grows in the order in which colours first appear; a
                // pixel stores its colour's place in it. Such a map holds 256 colours at most.
                size_t index = 0;
                while (index < colours.size() &&
                       !(colours[index].Red == p[0] && colours[index].Green == p[1] &&
                         colours[index].Blue == p[2])) {
                    ++index;
                }
                if (index == colours.size()) {
                    if (colours.size() == 256) throw Failure("a frame has more than 256 colours");
                    colours.push_back(GifColorType{p[0], p[1], p[2]});
                }
                pixels[static_cast<size_t>(y) * w + x] = static_cast<GifPixelType>(index);
            }
        }
        // A GIF colour map has a power of two entries, at least 2: five colours make a map of 8,
        // its last three black and unused.
        int mapSize = 2;
        while (mapSize < static_cast<int>(colours.size())) mapSize *= 2;
        colours.resize(static_cast<size_t>(mapSize), GifColorType{0, 0, 0});
        ColorMapObject* map = GifMakeMapObject(mapSize, colours.data());
        if (!map) Fail();
        GraphicsControlBlock control{};
        // The earlier picture must stay in place, because what lies outside the rectangle is not
        // sent again.
        control.DisposalMode = DISPOSE_DO_NOT;
        control.UserInputFlag = false;
        // The delay field has 16 bits, so a picture is held for 655.35 seconds at most.
        control.DelayTime = static_cast<int>(std::min<uint64_t>(delay, 65535));
        control.TransparentColor = NO_TRANSPARENT_COLOR;
        GifByteType extension[4];
        EGifGCBToExtension(&control, extension);
        const bool written =
            EGifPutExtension(gif_, GRAPHICS_EXT_FUNC_CODE, 4, extension) != GIF_ERROR &&
            EGifPutImageDesc(gif_, left, top, w, h, false, map) != GIF_ERROR;
        // giflib keeps a copy of its own. Freeing the map before the check avoids a leak when Fail
        // throws.
        GifFreeMapObject(map);
        if (!written) Fail();
        for (int y = 0; y < h; ++y) {
            if (EGifPutLine(gif_, &pixels[static_cast<size_t>(y) * w], w) == GIF_ERROR) Fail();
        }
        shown_ = rgb;
    }

    void Close() {
        int error = 0;
        GifFileType* gif = gif_;
        // Cleared first, so that the destructor does not close the handle again when Fail throws.
        // Closing writes the end of the file and can itself fail.
        gif_ = nullptr;
        if (EGifCloseFile(gif, &error) == GIF_ERROR) Fail(error);
    }

  private:
    // Without a code, the error is taken from the open handle. GifErrorString gives null for a
    // code it does not know.
    [[noreturn]] void Fail(int error = -1) {
        if (error < 0 && gif_) error = gif_->Error;
        const char* why = GifErrorString(error);
        throw Failure(
            fmt::format("cannot write {}: {}", path_.string(), why ? why : "giflib failed"));
    }

    std::filesystem::path path_;
    int width_;
    int height_;
    GifFileType* gif_ = nullptr;
    // The picture last written, against which the next is compared; empty before the first.
    std::vector<uint8_t> shown_;
};

// Every picture of the animation, in order, and the animation's end.
uint32_t Frames(const Recording& recording, const splash::Font& font, Pace pace,
                const std::function<void(const AnimationFrame&)>& take) {
    size_t firstShown = 0;
    if (pace == Pace::kWatchable) {
        while (firstShown < recording.screens.size() &&
               !ShowsAnything(recording.screens[firstShown], font)) {
            ++firstShown;
        }
        // A recording that never shows anything is shown as it is.
        if (firstShown == recording.screens.size()) firstShown = 0;
    }
    const uint32_t shortest = pace == Pace::kWatchable ? kShortestFrame : 1;
    // A picture is passed on once the next one is known to come late enough.
    AnimationFrame pending{0, 0, {}};
    std::vector<uint8_t> passed;
    auto pass = [&] {
        // A pending picture may have been replaced by one equal to the last passed on. It is then
        // dropped, and the earlier picture simply shows on.
        if (pending.rgb.empty() || pending.rgb == passed) return;
        take(pending);
        passed = pending.rgb;
    };
    uint32_t end = 0;
    for (const ShownStretch& stretch : ShownTimeline(recording, pace, firstShown)) {
        const RecordedScreen& screen = recording.screens[stretch.screen];
        // A screen with blinking parts changes at the blink's every turn.
        const uint32_t step = screen.cursorShown ? kCursorHalfPeriod
                              : Blinks(screen)   ? kBlinkHalfPeriod
                                                 : 0;
        for (uint32_t tick = stretch.from; tick < stretch.until;) {
            std::vector<uint8_t> rgb = Picture(screen, tick, font);
            // With `shortest` 2 and a picture pending since tick 10, one at tick 11 replaces it
            // and one at tick 12 starts a new frame. An equal picture leaves the start at 10.
            if (pending.rgb.empty() || tick >= pending.tick + shortest) {
                if (rgb != pending.rgb) {
                    pass();
                    pending = AnimationFrame{tick, stretch.screen, std::move(rgb)};
                }
            } else {
                // Too soon: this picture shows in the place of the one before.
                pending.screen = stretch.screen;
                pending.rgb = std::move(rgb);
            }
            // Goes to the next multiple of the step: from 13 by 8 to 16, then 24, cut at the
            // stretch's end.
            tick = step ? std::min(stretch.until, (tick / step + 1) * step) : stretch.until;
        }
        end = stretch.until;
    }
    pass();
    // The last picture also gets its shortest time: one that starts at tick 99 of 100 makes the
    // watchable animation end at 101.
    return std::max(end, passed.empty() ? 0 : pending.tick + shortest);
}

}  // namespace

size_t ForEachFrame(const Recording& recording, const splash::Font& font, Pace pace,
                    const std::function<void(const AnimationFrame&)>& take) {
    size_t count = 0;
    Frames(recording, font, pace, [&](const AnimationFrame& frame) {
        take(frame);
        ++count;
    });
    return count;
}

AnimationSummary WriteAnimation(const Recording& recording, const splash::Font& font,
                                const std::filesystem::path& gif, Pace pace) {
    OutputFile out(gif);
    GifWriter writer(out, gif, splash::kColumns * font.width, splash::kRows * font.height);
    // A frame's delay is known once the next one starts.
    AnimationFrame pending{0, 0, {}};
    size_t frames = 0;
    const uint32_t end = Frames(recording, font, pace, [&](const AnimationFrame& frame) {
        if (frames > 0) {
            // Frames starting at ticks 0, 3, 6 and 9 start at hundredths 0, 4, 9 and 13, so the
            // delays are 4, 5 and 4.
            writer.Put(pending.rgb, CentisecondsAt(frame.tick) - CentisecondsAt(pending.tick));
        }
        pending = frame;
        ++frames;
    });
    if (frames > 0) writer.Put(pending.rgb, CentisecondsAt(end) - CentisecondsAt(pending.tick));
    // Close writes the GIF's end through the duplicated descriptor, so the file is whole only
    // after it and may then be committed.
    writer.Close();
    out.Commit(0666);
    return AnimationSummary{frames, end, CentisecondsAt(end)};
}

}  // namespace qempack
