#include "tools/qempack/source_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>

#include "tools/qempack/cp437_text.h"

namespace qempack {
namespace {

namespace fs = std::filesystem;

// As the kernel gives up on a path that goes through more links than this.
constexpr int kMostLinks = 40;

// What stands at `name` in `dir` now, where the walk found a folder (or,
// unless `folder`, a file), for the message that refuses it.
std::string WhatBecame(int dir, const std::string& name, const fs::path& at, int error,
                       bool folder) {
    const std::string shown = ShownPath(at.string());
    struct stat st;
    const bool found = fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (found && S_ISLNK(st.st_mode)) {
        return fmt::format("{} became a symbolic link after the tree was read, and is not followed",
                           shown);
    }
    if (!found && errno == ENOENT) return fmt::format("{} is gone since the tree was read", shown);
    if (folder && found && !S_ISDIR(st.st_mode)) {
        return fmt::format("{} is no longer a folder since the tree was read", shown);
    }
    return fmt::format("{} cannot be read: {}", shown, std::strerror(error));
}

void Close(int fd) {
    if (fd >= 0) close(fd);
}

}  // namespace

std::string UserName(uid_t uid) {
    struct passwd entry;
    struct passwd* found = nullptr;
    char buffer[4096];
    if (getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found) {
        return fmt::format("user {}", ShownPath(found->pw_name));
    }
    return fmt::format("user id {}", uid);
}

SourceStamp StampOfStat(const struct stat& st) {
    return SourceStamp{st.st_dev,
                       st.st_ino,
                       static_cast<uint64_t>(st.st_size),
                       static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                       static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec,
                       st.st_mode};
}

SourceStamp StampOf(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) return SourceStamp{};
    return StampOfStat(st);
}

TreeFiles::~TreeFiles() {
    CloseFrom(0);
}

void TreeFiles::CloseFrom(size_t depth) {
    while (chain_.size() > depth) {
        close(chain_.back().fd);
        chain_.pop_back();
    }
}

// Only the top and the file are checked to be what the walk found: the top
// because its path is looked up again, the file by its stamp, which the
// caller compares. A folder between them is reached from its parent
// without following a link, so whatever it has become, the file at its end
// is either the one walked or refused.
int TreeFiles::Open(const TreePlace& place, std::string& problem) {
    std::vector<std::string> folders;
    for (size_t start = 0;;) {
        const size_t slash = place.relative.find('/', start);
        folders.push_back(place.relative.substr(start, slash - start));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    const std::string file = folders.back();
    folders.pop_back();

    const std::string top = place.top.string();
    if (chain_.empty() || chain_[0].name != top || chain_[0].device != place.topDevice ||
        chain_[0].inode != place.topInode) {
        CloseFrom(0);
        const int fd = open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        struct stat st;
        if (fd < 0 || fstat(fd, &st) != 0 || st.st_dev != place.topDevice ||
            st.st_ino != place.topInode) {
            Close(fd);
            problem =
                fmt::format("{} is no longer the folder the tree was read from", ShownPath(top));
            return -1;
        }
        chain_.push_back(Held{top, fd, st.st_dev, st.st_ino});
    }
    size_t depth = 1;  // chain_[depth] holds folders[depth - 1]
    while (depth < chain_.size() && depth - 1 < folders.size() &&
           chain_[depth].name == folders[depth - 1]) {
        ++depth;
    }
    CloseFrom(depth);
    fs::path at = place.top;
    for (size_t i = 0; i + 1 < depth; ++i) at /= folders[i];
    const int noFollow = place.follow ? 0 : O_NOFOLLOW;
    for (size_t i = depth - 1; i < folders.size(); ++i) {
        at /= folders[i];
        const int parent = chain_.back().fd;
        const int fd =
            openat(parent, folders[i].c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | noFollow);
        if (fd < 0) {
            problem = WhatBecame(parent, folders[i], at, errno, true);
            return -1;
        }
        chain_.push_back(Held{folders[i], fd, 0, 0});
    }
    at /= file;
    const int dir = chain_.back().fd;
    if (place.follow) {
        // A link followed is looked at before anything is opened through
        // it: opening some devices acts on them.
        const int path = openat(dir, file.c_str(), O_PATH | O_CLOEXEC);
        struct stat st;
        const bool regular = path >= 0 && fstat(path, &st) == 0 && S_ISREG(st.st_mode);
        const int error = errno;
        Close(path);
        if (!regular) {
            problem = path < 0 ? WhatBecame(dir, file, at, error, false)
                               : fmt::format("{} is no longer a file since the tree was read",
                                             ShownPath(at.string()));
            return -1;
        }
    }
    const int fd =
        openat(dir, file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | noFollow);
    if (fd < 0) problem = WhatBecame(dir, file, at, errno, false);
    return fd;
}

// The way is walked as the kernel walks it, one part at a time from the
// root, but each link met is judged by its owner first: only root and the
// user running qempack could have put a link of theirs there, so another
// user's link in a folder that user can write is not followed.
int OpenNamedSource(const fs::path& path, std::string& problem) {
    const auto refuse = [&](std::string_view why) {
        problem = fmt::format("cannot read source {}: {}", path.string(), why);
        return -1;
    };
    std::deque<std::string> parts;
    for (const fs::path& part : path.relative_path()) {
        if (!part.empty() && part != ".") parts.push_back(part.string());
    }
    int dir = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return refuse(std::strerror(errno));
    fs::path at = "/";
    int links = 0;
    while (!parts.empty()) {
        const std::string name = parts.front();
        parts.pop_front();
        const fs::path here = at / name;
        if (parts.empty()) {
            const int fd = openat(dir, name.c_str(),
                                  O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
            if (fd >= 0 || errno != ELOOP) {
                const int error = errno;
                close(dir);
                return fd >= 0 ? fd : refuse(std::strerror(error));
            }
        }
        const int next = openat(dir, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        struct stat st;
        if (next < 0 || fstat(next, &st) != 0) {
            const int error = errno;
            Close(next);
            close(dir);
            return refuse(std::strerror(error));
        }
        if (!S_ISLNK(st.st_mode)) {
            close(dir);
            if (!S_ISDIR(st.st_mode)) {
                close(next);
                return refuse(std::strerror(ENOTDIR));
            }
            dir = next;
            at = here;
            continue;
        }
        if (st.st_uid != 0 && st.st_uid != geteuid()) {
            close(next);
            close(dir);
            return refuse(
                fmt::format("{} is a symbolic link of {}, which qempack, run by {}, "
                            "does not follow",
                            ShownPath(here.string()), UserName(st.st_uid), UserName(geteuid())));
        }
        char text[PATH_MAX];
        const ssize_t length = readlinkat(next, "", text, sizeof text);
        const int error = errno;
        close(next);
        if (length < 0 || length == static_cast<ssize_t>(sizeof text) || ++links > kMostLinks) {
            close(dir);
            return refuse(std::strerror(length < 0 ? error : ELOOP));
        }
        const fs::path target(std::string(text, static_cast<size_t>(length)));
        std::vector<std::string> more;
        for (const fs::path& part : target.relative_path()) {
            if (!part.empty() && part != ".") more.push_back(part.string());
        }
        parts.insert(parts.begin(), more.begin(), more.end());
        if (target.is_absolute()) {
            close(dir);
            dir = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (dir < 0) return refuse(std::strerror(errno));
            at = "/";
        }
    }
    close(dir);
    return refuse("it names a folder, not a file");
}

}  // namespace qempack
