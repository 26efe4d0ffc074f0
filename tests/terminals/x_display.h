// A private X display for one terminal window: an Xvfb server of its own,
// the window found by its title, pictures of it taken with xwd and keys
// typed into it with xdotool, through the XTEST extension, as a user's
// keyboard would (terminals ignore synthetic key events sent to a window).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/terminals/xwd_image.h"

namespace terminal_test {

using Millis = std::chrono::milliseconds;

// A child process, killed with its process group when it goes away.
class Process {
  public:
    Process() = default;
    // Throws std::runtime_error when it cannot be started. Its output and
    // errors go to `log` where one is named.
    Process(const std::vector<std::string>& argv,
            const std::vector<std::pair<std::string, std::string>>& env, int keepFd = -1,
            const std::filesystem::path& log = {});
    ~Process();
    Process(Process&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}
    Process& operator=(Process&& other) noexcept;

    bool Running();
    void Kill();

  private:
    pid_t pid_ = -1;
};

// Runs a command to its end; its standard output, and whether it ended with 0.
struct CommandResult {
    bool ok;
    std::string output;
};
CommandResult RunCommand(const std::vector<std::string>& argv,
                         const std::vector<std::pair<std::string, std::string>>& env);

class XDisplay {
  public:
    // Starts the server; throws std::runtime_error when it does not come up.
    XDisplay(int width, int height);
    ~XDisplay() = default;
    XDisplay(const XDisplay&) = delete;
    XDisplay& operator=(const XDisplay&) = delete;

    const std::string& Name() const { return name_; }
    // The environment of a program on this display.
    std::vector<std::pair<std::string, std::string>> Env() const { return {{"DISPLAY", name_}}; }

    // The first window with this title, or an empty string at the time limit.
    std::string FindWindow(const std::string& title, Millis timeout);
    // Gives the window the keyboard.
    bool Focus(const std::string& window);
    // The window's inside, without its border. Throws XwdError.
    Image Capture(const std::string& window, const std::filesystem::path& scratch);
    // Keys by their X names ("Escape", "Return", "space") and text typed
    // character by character.
    bool Key(const std::string& keyName);
    bool Type(const std::string& text);

  private:
    Process server_;
    std::string name_;
};

}  // namespace terminal_test
