// A command ended by SIGINT or SIGTERM still removes the files that exist
// only while it runs (a scratch folder, an output under its temporary name)
// and the tool it was waiting for. The handler does only what is safe in a
// signal handler: it kills and reaps the child, unlinks and removes a fixed
// table of paths with fixed buffers, and then ends the program by the same
// signal, so that its parent (a shell shows 128 + the signal) sees why.
// A signal that was ignored when qempack started stays ignored.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <filesystem>

namespace qempack {

// Keeps SIGINT and SIGTERM waiting while it lives, so that a file made and
// its entry in the table are one step to the handler.
class HeldInterrupts {
  public:
    HeldInterrupts();
    ~HeldInterrupts();
    HeldInterrupts(const HeldInterrupts&) = delete;
    HeldInterrupts& operator=(const HeldInterrupts&) = delete;

    // The mask in force before, for a child that must not inherit the hold.
    const sigset_t& before() const { return before_; }

  private:
    sigset_t before_;
};

// Puts `path` in the table: a file to unlink, or a folder to remove with all
// it holds. Returns its slot for Unguard; a full table or a path too long
// for it gives -1, and the path is then only removed on the ordinary way out.
int GuardFile(const std::filesystem::path& path);
int GuardFolder(const std::filesystem::path& path);
void Unguard(int slot);

// The tool a command waits for; killed before the files are removed, since
// it writes into the scratch folder.
void GuardChild(pid_t pid);
void UnguardChild();

}  // namespace qempack
