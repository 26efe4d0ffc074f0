// Opening a release's sources on a machine that others share. A source is
// measured when the release is planned and read when it is built; another
// user who can write a folder on its way may swap what a name leads to in
// between. A tree's file is measured by the walk, from the folder
// descriptor it held, and read again from the tree's folder one name at a
// time, never through a link it did not follow. A source named singly goes
// through links of root and of the user running qempack only: another
// user's link on its way is not followed. Whatever is opened to be read is
// checked to be the very file that was measured.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace qempack {

// What a source looked like when it was measured; packing compares the file
// it reads against it to notice a source that changes meanwhile.
struct SourceStamp {
    dev_t device;
    ino_t inode;
    uint64_t size;
    int64_t modifiedNs;
    int64_t changedNs;
    mode_t mode;  // its type and permission bits

    bool operator==(const SourceStamp&) const = default;
};

SourceStamp StampOfStat(const struct stat& st);
// The stamp of a source that is open on `fd`.
SourceStamp StampOf(int fd);

// Where the walk found a tree's file: the tree's folder, known by what it
// is, and the names on disk below it.
struct TreePlace {
    std::filesystem::path top;  // as the manifest names it
    dev_t topDevice = 0;
    ino_t topInode = 0;
    std::string relative;  // '/' between names, the file's own last
    bool follow = false;   // links on the way were followed (links = "follow")
};

// Opens trees' files again in the order they were walked. It keeps the
// folders on the way to the last file open, as many descriptors as the
// tree is deep, so that the next file of the same folder costs one open.
class TreeFiles {
  public:
    TreeFiles() = default;
    ~TreeFiles();
    TreeFiles(const TreeFiles&) = delete;
    TreeFiles& operator=(const TreeFiles&) = delete;

    // A descriptor of the file at `place`, which the caller closes, or -1
    // and `problem`: the path at fault and what became of it.
    int Open(const TreePlace& place, std::string& problem);

  private:
    void CloseFrom(size_t depth);

    struct Held {
        std::string name;  // the top's path, then a name below it
        int fd;
        dev_t device;  // the top's; a folder below is not checked by itself
        ino_t inode;
    };
    std::vector<Held> chain_;
};

// "user NAME", or "user id N" for one without a name, for messages.
std::string UserName(uid_t uid);

// Opens the source `path` (absolute) for reading, without blocking on a
// named pipe: each part of its way is entered without following a link
// unless the link belongs to root or to the user running qempack. -1 and
// `problem` ("cannot read source PATH: WHY") when it cannot be.
int OpenNamedSource(const std::filesystem::path& path, std::string& problem);

}  // namespace qempack
