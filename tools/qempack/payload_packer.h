// Packs a payload as it is written: one zstd frame or one raw deflate
// stream over all the entries' bytes, handed to a sink as it comes out.
// The same bytes and settings give the same stream, whatever the number of
// threads zstd packs with.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "tools/qempack/compression.h"

namespace qempack {

using PackedSink = std::function<void(const uint8_t* bytes, size_t size)>;

struct PackerSettings {
    Compression method;
    int level;
    uint64_t decodedLength;  // all the bytes that Add will be given
    unsigned threads = 0;    // zstd's workers; 0: one per processor
    // Told how many of the bytes added are packed so far, as packing goes
    // on: on many cores well behind what was added.
    std::function<void(uint64_t packed)> progress = nullptr;
};

class PayloadPacker {
  public:
    PayloadPacker(const PackerSettings& settings, PackedSink sink);
    ~PayloadPacker();
    PayloadPacker(const PayloadPacker&) = delete;
    PayloadPacker& operator=(const PayloadPacker&) = delete;

    void Add(const uint8_t* bytes, size_t size);
    // Ends the stream; nothing may be added after.
    void Finish();
    uint64_t PackedLength() const { return packed_; }

    class Engine;

  private:
    std::unique_ptr<Engine> engine_;
    PackedSink sink_;
    uint64_t packed_ = 0;
};

}  // namespace qempack
