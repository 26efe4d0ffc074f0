/*
 * Keeps a running count of work done and redraws one terminal line from it. Draw writes only when
 * the whole percentage changes, so many small advances cost little output.
 */
#include "tools/qempack/progress_bar.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>

namespace qempack {
namespace {

constexpr int kBarCells = 30;

}  // namespace

ProgressBar::ProgressBar(std::string label, uint64_t total, bool enabled)
    : label_(std::move(label)), total_(total), active_(enabled && isatty(STDERR_FILENO) == 1) {
    if (active_) Draw();
}

ProgressBar::~ProgressBar() {
    if (active_) std::fputs("\r\x1b[K", stderr);
}

void ProgressBar::Advance(uint64_t amount) {
    done_ += amount;
    if (active_) Draw();
}

void ProgressBar::Draw() {
    // Work beyond the total stays at 100%, and a total of zero shows as complete.
    const uint64_t done = done_ < total_ ? done_ : total_;
    const int percent = total_ == 0 ? 100 : static_cast<int>(done * 100 / total_);
    if (percent == shownPercent_) return;
    shownPercent_ = percent;
    // Rounds down: 33% fills 9 of the 30 cells.
    const int filled = percent * kBarCells / 100;
    fmt::print(stderr, "\r{} [{}{}] {:3}%", label_, std::string(static_cast<size_t>(filled), '#'),
               std::string(static_cast<size_t>(kBarCells - filled), '.'), percent);
    std::fflush(stderr);
}

}  // namespace qempack
