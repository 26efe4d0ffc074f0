// A one-line progress bar on standard error for long work, drawn only when
// standard error is a terminal, so that scripts and logs stay quiet.
#pragma once

#include <cstdint>
#include <string>

namespace qempack {

class ProgressBar {
  public:
    // Draws nothing unless `enabled` and standard error is a terminal.
    ProgressBar(std::string label, uint64_t total, bool enabled);
    ~ProgressBar();  // wipes the bar's line
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    void Advance(uint64_t amount);

  private:
    void Draw();

    std::string label_;
    uint64_t total_;
    uint64_t done_ = 0;
    int shownPercent_ = -1;
    bool active_;
};

}  // namespace qempack
