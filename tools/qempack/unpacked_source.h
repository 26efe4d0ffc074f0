// An installer's bytes as its install sees them once separation has decoded
// the payload: the program image as it is, the decoded stream, then what
// lies behind the stream. Decoded as it is read, front to back; a read
// further back starts the stream again.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tools/qempack/installer_file.h"

namespace qempack {

class StreamDecoder;

class UnpackedSource : public ByteSource {
  public:
    // `installer` must have a packing that qempack decodes (TableProblems
    // says so otherwise); both must outlive this.
    UnpackedSource(const ByteSource& packed, const Installer& installer);
    ~UnpackedSource() override;

    uint64_t Size() const override;
    bool Read(uint64_t offset, void* data, size_t size) const override;

    // Decodes the rest of the stream: true when it ends where its record
    // says, with the length it gives, as the install demands.
    bool Finish() const;
    // Why a read or Finish failed: damaged, cut short, bytes over.
    const std::string& Problem() const { return problem_; }

  private:
    bool Decode(uint8_t* into, size_t size) const;
    bool Restart() const;

    const ByteSource& packed_;
    const Installer& installer_;
    mutable std::unique_ptr<StreamDecoder> decoder_;
    mutable uint64_t decoded_ = 0;     // stream bytes given so far
    mutable uint64_t taken_ = 0;       // packed bytes read from the file
    mutable std::vector<uint8_t> in_;  // read, from inAt_ on not yet decoded
    mutable size_t inAt_ = 0;
    mutable bool ended_ = false;  // the decoder saw the stream's end
    mutable std::string problem_;
};

// The installer as its archive copy would be: payload and lengths decoded.
// Stored installers come back as they are, with no source of their own.
struct UnpackedInstaller {
    std::unique_ptr<UnpackedSource> source;  // null for a stored payload
    Installer installer;

    const ByteSource& Bytes(const ByteSource& file) const { return source ? *source : file; }
};
UnpackedInstaller Unpacked(const ByteSource& file, const Installer& installer);

}  // namespace qempack
