#include "installer/links.h"

#include "installer/package.h"
#include "installer/package_format.h"
#include "installer/places.h"
#include "platform/failure.h"

namespace {

// The number of parts of a directory entry's name, which may hold '\'
// between them: how deep below the destination its files lie.
uint8_t DepthOf(const ShortString& directory) {
    uint8_t depth = 0;
    bool inPart = false;
    for (uint8_t i = 0; i < directory.length; ++i) {
        if (directory.text[i] == '\\') {
            inPart = false;
        } else if (!inPart) {
            inPart = true;
            ++depth;
        }
    }
    return depth;
}

}  // namespace

bool LinkTargetStaysBelow(const ShortString& target, uint8_t depth) {
    if (target.length == 0) return false;
    uint8_t steps = 0;
    bool named = false;
    uint16_t partStart = 0;
    for (uint16_t i = 0; i <= target.length; ++i) {
        if (i < target.length && target.text[i] != '/') {
            if (target.text[i] == '\\' || target.text[i] == 0) return false;
            continue;
        }
        const uint16_t length = i - partStart;
        const uint8_t* part = target.text + partStart;
        if (length == 0 || (length == 1 && part[0] == '.')) return false;
        if (length == 2 && part[0] == '.' && part[1] == '.') {
            // A step up after a name could climb out of a directory that
            // is itself a link; only leading steps are counted from where
            // the link is.
            if (named || steps == depth) return false;
            ++steps;
        } else {
            named = true;
        }
        partStart = i + 1;
    }
    return true;
}

void MakeReleaseLinks(FileHandle& archive) {
    // Where each entry's bytes lie in the archive copy: the sizes of the
    // entries before it, which payload separation has checked against it.
    FileCount position = 0;
    ShortString directory;
    directory.length = 0;
    const uint16_t count = EntryCount();
    for (uint32_t at = 1; at <= count; ++at) {
        const uint16_t entry = static_cast<uint16_t>(at);
        const uint8_t kind = EntryKind(entry);
        if (kind == kEntryKindDirectory) {
            EntryName(entry, directory);
            continue;
        }
        const FileCount size = static_cast<FileCount>(EntrySize(entry));
        if (kind == kEntryKindLink) {
            if (size == 0 || size > package_format::kLinkTargetCapacity) {
                FailStop(kErrorInvalidData, kAtLinkTarget);
            }
            SeekRecord(archive, static_cast<FileOffset>(position), kAtLinkSeek);
            ShortString target;
            ReadBlock(archive, target.text, static_cast<uint16_t>(size), kAtLinkRead);
            target.length = static_cast<uint8_t>(size);
            if (!LinkTargetStaysBelow(target, DepthOf(directory))) {
                FailStop(kErrorInvalidData, kAtLinkTarget);
            }
            ShortString path;
            AssignText(path, directory);
            if (path.length > 0) AppendChar(path, '\\');
            ShortString name;
            EntryName(entry, name);
            AppendText(path, name);
            EnterDestination(kAtLinkBackToDestination);
            MakeLink(path, target, kAtLinkMake);
        }
        position += size;
    }
}
