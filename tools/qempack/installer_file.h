// Reading a built installer: finding its package block, and the payload
// behind its program image. Everything here expects damage: a truncated,
// altered or foreign file gives a clear answer, never a crash.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tools/qempack/package_block.h"
#include "tools/qempack/packing_record.h"
#include "tools/qempack/release_target.h"

namespace qempack {

// Random access to the bytes of an installer.
class ByteSource {
  public:
    virtual ~ByteSource() = default;
    virtual uint64_t Size() const = 0;
    // False when fewer than `size` bytes are there.
    virtual bool Read(uint64_t offset, void* data, size_t size) const = 0;
};

class FileSource : public ByteSource {
  public:
    explicit FileSource(const std::filesystem::path& path);  // throws Failure
    ~FileSource() override;
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    uint64_t Size() const override { return size_; }
    bool Read(uint64_t offset, void* data, size_t size) const override;

  private:
    int fd_;
    uint64_t size_;
};

class MemorySource : public ByteSource {
  public:
    explicit MemorySource(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
    uint64_t Size() const override { return bytes_.size(); }
    bool Read(uint64_t offset, void* data, size_t size) const override;

  private:
    std::vector<uint8_t> bytes_;
};

struct Installer {
    PackageBlock block;
    uint64_t blockAt;
    uint64_t blockLength;  // its header, file table, CRC table and records
    uint64_t fileLength;
    uint64_t payloadOffset;
    // What lies behind the image, 0 when the file ends inside it.
    uint64_t payloadLength;
    // The sum of the file entries' sizes: what the installer reads.
    uint64_t entriesLength;
    // Each link entry's text as its payload bytes hold it, by entry; empty
    // for any other entry and for a link whose bytes are not all there.
    std::vector<std::string> linkTexts;
    // Each entry's name as the release's file system had it, by entry, from
    // the block's record of names (recorded_names.h): what the installer
    // creates, and its link texts are in the same bytes. None when the block
    // records none: the table's CP437 names are the names then.
    std::optional<std::vector<std::string>> names;
    // How the payload is packed; none when it is stored. A record that is
    // not one leaves its problem here.
    std::optional<PackingRecord> packing;
    std::string packingProblem;
    // What the archive copy holds once separated: the payload itself, or
    // the decoded stream and the bytes behind it; as the record says, until
    // the stream is decoded (0 when the file ends inside the stream).
    uint64_t unpackedLength;

    bool ImageCut() const { return fileLength < payloadOffset; }
};

// Finds the first package block that makes sense where it lies. Throws
// Failure (naming `name`) when there is none.
Installer OpenInstaller(const ByteSource& source, const std::string& name);

// Each link entry's text (Installer::linkTexts) from `source`, which holds
// the payload as the install sees it: the file itself when it is stored,
// else its unpacked source.
void ReadLinkTexts(const ByteSource& source, Installer& installer);

// Whether a file holds a package block at all (without judging it).
bool HoldsPackageBlock(const ByteSource& source);

// What is wrong with the file table as the installer would read it: an
// offset that is not the sum of the sizes before it, a negative size, an
// unknown kind or target, a name that would reach outside its directory, a
// link whose text could lead outside the destination.
std::vector<std::string> TableProblems(const Installer& installer);

// The entry's payload position, counted from the payload's first byte, as
// the installer takes the entries' data one after the other.
std::vector<uint64_t> EntryPositions(const Installer& installer);

}  // namespace qempack
