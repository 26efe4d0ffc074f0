/*
 * Lets a packed installer be read as if its payload were stored decoded. Read sorts an offset into
 * the program image, the stream or the bytes behind it, and gets stream bytes through
 * UnpackedSource::Decode, which feeds file chunks to a StreamDecoder. The decoder runs forward
 * only, so its position, the input buffer and the counters belong together and Restart resets them
 * as one. These change even in const calls, so concurrent reads of one source would disturb each
 * other. Finish checks the stream's end, and Unpacked builds the source with an installer record
 * to match.
 */
#include "tools/qempack/unpacked_source.h"

#include <fmt/format.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <vector>

#include "platform/flat/zstd_window.h"
#include "tools/qempack/compression.h"
#include "tools/qempack/failure.h"

namespace qempack {

namespace {

constexpr size_t kInChunk = 1 << 20;

}  // namespace

// One stream of either method, decoded as the installers decode it: zstd
// within the window the host installer has.
class StreamDecoder {
  public:
    enum class Step { kMore, kEnd, kDamaged };

    explicit StreamDecoder(Compression method) : method_(method) {
        // Any method but zstd is taken as deflate here; Restart keeps kNone out. A zstd frame that
        // needs a larger window than kZstdWindowLog allows makes decoding fail, and is then told
        // as damage. The negative window bits mean raw deflate with a 32 KiB window: no zlib
        // header and no checksum.
        if (method_ == Compression::kZstd) {
            zstd_ = ZSTD_createDStream();
            if (zstd_ == nullptr ||
                ZSTD_isError(ZSTD_DCtx_setParameter(zstd_, ZSTD_d_windowLogMax, kZstdWindowLog))) {
                throw Failure("cannot start zstd: out of memory");
            }
        } else if (inflateInit2(&zlib_, -15) != Z_OK) {
            throw Failure("cannot start inflate: out of memory");
        }
    }
    ~StreamDecoder() {
        if (method_ == Compression::kZstd) {
            ZSTD_freeDStream(zstd_);
        } else {
            inflateEnd(&zlib_);
        }
    }
    StreamDecoder(const StreamDecoder&) = delete;
    StreamDecoder& operator=(const StreamDecoder&) = delete;

    Step Decode(const uint8_t* in, size_t inSize, size_t& used, uint8_t* out, size_t outSize,
                size_t& made) {
        // The end is remembered because zstd would take further input as a new frame. Bytes behind
        // the end thus stay unused, where Finish can count them.
        if (ended_) {
            used = made = 0;
            return Step::kEnd;
        }
        if (method_ == Compression::kZstd) {
            ZSTD_inBuffer input{in, inSize, 0};
            ZSTD_outBuffer output{out, outSize, 0};
            const size_t result = ZSTD_decompressStream(zstd_, &output, &input);
            used = input.pos;
            made = output.pos;
            if (ZSTD_isError(result)) return Step::kDamaged;
            ended_ = result == 0;
        } else {
            zlib_.next_in = const_cast<Bytef*>(in);
            // zlib counts in uInt, which may be narrower than size_t, so one call gets at most 1
            // GiB each way; the caller's loop brings the rest.
            zlib_.avail_in = static_cast<uInt>(std::min<size_t>(inSize, 1u << 30));
            zlib_.next_out = out;
            zlib_.avail_out = static_cast<uInt>(std::min<size_t>(outSize, 1u << 30));
            const uInt inGiven = zlib_.avail_in;
            const uInt outGiven = zlib_.avail_out;
            const int result = inflate(&zlib_, Z_NO_FLUSH);
            used = inGiven - zlib_.avail_in;
            made = outGiven - zlib_.avail_out;
            // Z_BUF_ERROR means that no progress was possible, not damage: the caller sees nothing
            // used and nothing made, and fetches more input.
            if (result != Z_OK && result != Z_BUF_ERROR && result != Z_STREAM_END) {
                return Step::kDamaged;
            }
            ended_ = result == Z_STREAM_END;
        }
        return ended_ ? Step::kEnd : Step::kMore;
    }

  private:
    Compression method_;
    ZSTD_DStream* zstd_ = nullptr;
    z_stream zlib_{};
    bool ended_ = false;
};

UnpackedSource::UnpackedSource(const ByteSource& packed, const Installer& installer)
    : packed_(packed), installer_(installer) {
    Restart();
}

// Defined here, where StreamDecoder is complete, as the unique_ptr must be able to delete it.
UnpackedSource::~UnpackedSource() = default;

uint64_t UnpackedSource::Size() const {
    return installer_.payloadOffset + installer_.unpackedLength;
}

// Leaves `problem_` alone on success. With an unknown method `decoder_` keeps its value, which is
// null when the constructor called.
bool UnpackedSource::Restart() const {
    const std::optional<Compression> method = CompressionOfCode(installer_.packing->method);
    if (!method || *method == Compression::kNone) {
        problem_ = "its payload is packed by a method qempack does not know";
        return false;
    }
    decoder_ = std::make_unique<StreamDecoder>(*method);
    decoded_ = 0;
    taken_ = 0;
    in_.clear();
    inAt_ = 0;
    ended_ = false;
    return true;
}

// Gives `size` more decoded bytes into `into` (or drops them when it is
// null); false, with the problem, when the stream cannot give them.
bool UnpackedSource::Decode(uint8_t* into, size_t size) const {
    if (!decoder_) return false;  // a method qempack does not know: the problem is said
    const PackingRecord& record = *installer_.packing;
    std::vector<uint8_t> scratch(into == nullptr ? std::min<size_t>(size, kInChunk) : 0);
    size_t got = 0;
    bool stalled = false;
    while (got < size) {
        if (inAt_ == in_.size() || stalled) {
            // `taken_` cannot pass packedLength, since each refill is capped by `streamLeft`; it
            // is also capped by the payload's length in the file, which may be shorter.
            const uint64_t streamLeft = record.packedLength - taken_;
            const uint64_t fileLeft =
                installer_.payloadLength > taken_ ? installer_.payloadLength - taken_ : 0;
            const size_t kept = in_.size() - inAt_;
            const size_t more =
                static_cast<size_t>(std::min<uint64_t>({kInChunk, streamLeft, fileLeft}));
            // Running out of input is not yet a failure, for the decoder may still hold output. It
            // gets a call without new input first, and only when that moves nothing does the next
            // round give up here.
            if (more == 0 && stalled) {
                problem_ = streamLeft > fileLeft
                               ? fmt::format(
                                     "the file ends {} bytes into the packed "
                                     "stream's {}",
                                     taken_, record.packedLength)
                               : fmt::format(
                                     "the packed stream ends after {} of the {} bytes it "
                                     "should decode to",
                                     decoded_, record.decodedLength);
                return false;
            }
            // Bytes not yet decoded move to the front, so the decoder sees them joined to the new
            // ones.
            std::vector<uint8_t> next(kept + more);
            std::copy(in_.begin() + static_cast<ptrdiff_t>(inAt_), in_.end(), next.begin());
            if (more > 0 &&
                !packed_.Read(installer_.payloadOffset + taken_, next.data() + kept, more)) {
                problem_ = "the installer file cannot be read";
                return false;
            }
            taken_ += more;
            in_ = std::move(next);
            inAt_ = 0;
        }
        size_t used = 0;
        size_t made = 0;
        uint8_t* out = into != nullptr ? into + got : scratch.data();
        const size_t room = into != nullptr ? size - got : std::min(scratch.size(), size - got);
        const StreamDecoder::Step step =
            decoder_->Decode(in_.data() + inAt_, in_.size() - inAt_, used, out, room, made);
        inAt_ += used;
        got += made;
        decoded_ += made;
        if (step == StreamDecoder::Step::kDamaged) {
            problem_ = fmt::format("the packed stream is damaged after {} decoded bytes", decoded_);
            return false;
        }
        if (step == StreamDecoder::Step::kEnd) ended_ = true;
        if (step == StreamDecoder::Step::kEnd && got < size) {
            problem_ = fmt::format(
                "the packed stream ends after {} of the {} bytes it should "
                "decode to",
                decoded_, record.decodedLength);
            return false;
        }
        stalled = used == 0 && made == 0;
    }
    return true;
}

// A read across a border is split at it. With the payload at 1000, 200 packed and 500 decoded
// bytes, offsets 1000 to 1499 come from the decoder, and offset 1520 is read from the file at 1520
// - 1500 + 1000 + 200 = 1220.
bool UnpackedSource::Read(uint64_t offset, void* data, size_t size) const {
    auto* bytes = static_cast<uint8_t*>(data);
    const PackingRecord& record = *installer_.packing;
    const uint64_t streamAt = installer_.payloadOffset;
    const uint64_t streamEnd = streamAt + record.decodedLength;
    while (size > 0) {
        if (offset < streamAt) {
            const size_t part = static_cast<size_t>(std::min<uint64_t>(size, streamAt - offset));
            if (!packed_.Read(offset, bytes, part)) return false;
            offset += part;
            bytes += part;
            size -= part;
            continue;
        }
        if (offset >= streamEnd) {
            // Behind the stream, where the file holds them as they are.
            return offset + size <= Size() &&
                   packed_.Read(offset - streamEnd + streamAt + record.packedLength, bytes, size);
        }
        const uint64_t at = offset - streamAt;
        // Going back decodes everything before `at` again, so reads in rising order are far
        // cheaper.
        if (at < decoded_ && !Restart()) return false;
        if (at > decoded_ && !Decode(nullptr, static_cast<size_t>(at - decoded_))) return false;
        const size_t part = static_cast<size_t>(std::min<uint64_t>(size, streamEnd - offset));
        if (!Decode(bytes, part)) return false;
        offset += part;
        bytes += part;
        size -= part;
    }
    return true;
}

bool UnpackedSource::Finish() const {
    const PackingRecord& record = *installer_.packing;
    if (decoded_ < record.decodedLength &&
        !Decode(nullptr, static_cast<size_t>(record.decodedLength - decoded_))) {
        return false;
    }
    // One byte more must not come, and the stream must end with its last
    // packed byte.
    uint8_t extra = 0;
    // This call is meant to fail. It also lets the decoder reach an end marker behind the last
    // decoded byte, which sets `ended_`. The message Decode leaves even for a good stream is
    // cleared below; without `ended_` it stays as the real problem.
    if (Decode(&extra, 1)) {
        problem_ = fmt::format("the packed stream decodes to more than the {} bytes it should",
                               record.decodedLength);
        return false;
    }
    if (!ended_) return false;
    if (taken_ != record.packedLength || inAt_ != in_.size()) {
        // The count adds packed bytes never fetched to those fetched but unused: with 300 packed,
        // 300 taken and 12 left in the buffer, it says 12.
        problem_ = fmt::format("the packed stream ends before its last {} bytes",
                               record.packedLength - taken_ + (in_.size() - inAt_));
        return false;
    }
    problem_.clear();
    return true;
}

UnpackedInstaller Unpacked(const ByteSource& file, const Installer& installer) {
    UnpackedInstaller unpacked{nullptr, installer};
    if (!installer.packing || installer.packing->method == kPackingNone) return unpacked;
    // The source refers to the caller's `installer`, not to the copy, whose lengths change to the
    // decoded ones next. It needs the packed length to know where the file's payload ends.
    unpacked.source = std::make_unique<UnpackedSource>(file, installer);
    unpacked.installer.payloadLength = installer.unpackedLength;
    unpacked.installer.fileLength = installer.payloadOffset + installer.unpackedLength;
    ReadLinkTexts(*unpacked.source, unpacked.installer);
    return unpacked;
}

}  // namespace qempack
