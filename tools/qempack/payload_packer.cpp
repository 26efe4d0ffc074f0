#include "tools/qempack/payload_packer.h"

#include <fmt/format.h>
#include <zlib.h>
#define ZSTD_STATIC_LINKING_ONLY  // for the frame's progression
#include <zstd.h>

#include <thread>
#include <vector>

#include "platform/flat/zstd_window.h"
#include "tools/qempack/failure.h"

namespace qempack {

namespace {

constexpr size_t kOutChunk = 1 << 20;

// Long-distance matching finds repeats far back in the window that the
// regular match search of the lower levels misses; the highest levels
// search the whole window themselves, so there it only costs time.
constexpr int kLongMatchesBelowLevel = 16;

// zstd's multi-threaded mode cuts the payload into jobs of a fixed size
// whatever the number of workers, so its output does not depend on it. A
// job of two windows keeps all cores busy on a release of tens of MB.
constexpr size_t kJobBytes = size_t{2} << kZstdWindowLog;

}  // namespace

class PayloadPacker::Engine {
  public:
    virtual ~Engine() = default;
    // Packs `size` more bytes (or ends the stream when `last`), giving what
    // comes out to `sink`.
    virtual void Pack(const uint8_t* bytes, size_t size, bool last, const PackedSink& sink) = 0;
};

namespace {

class ZstdEngine : public PayloadPacker::Engine {
  public:
    explicit ZstdEngine(const PackerSettings& settings)
        : out_(kOutChunk), progress_(settings.progress) {
        context_ = ZSTD_createCCtx();
        if (context_ == nullptr) throw Failure("cannot start zstd: out of memory");
        const unsigned threads = settings.threads != 0
                                     ? settings.threads
                                     : std::max(1u, std::thread::hardware_concurrency());
        Set(ZSTD_c_compressionLevel, settings.level);
        // The installer decodes in a window of fixed size.
        Set(ZSTD_c_windowLog, kZstdWindowLog);
        Set(ZSTD_c_checksumFlag, 0);  // each entry has its CRC-32 already
        Set(ZSTD_c_contentSizeFlag, 1);
        if (settings.level < kLongMatchesBelowLevel) {
            Set(ZSTD_c_enableLongDistanceMatching, 1);
        }
        Set(ZSTD_c_nbWorkers, static_cast<int>(threads));
        Set(ZSTD_c_jobSize, static_cast<int>(kJobBytes));
        const size_t pledged = ZSTD_CCtx_setPledgedSrcSize(context_, settings.decodedLength);
        if (ZSTD_isError(pledged)) Fail(pledged);
    }
    ~ZstdEngine() override { ZSTD_freeCCtx(context_); }

    void Pack(const uint8_t* bytes, size_t size, bool last, const PackedSink& sink) override {
        ZSTD_inBuffer in{bytes, size, 0};
        const ZSTD_EndDirective mode = last ? ZSTD_e_end : ZSTD_e_continue;
        for (;;) {
            ZSTD_outBuffer out{out_.data(), out_.size(), 0};
            const size_t left = ZSTD_compressStream2(context_, &out, &in, mode);
            if (ZSTD_isError(left)) Fail(left);
            if (out.pos > 0) sink(out_.data(), out.pos);
            if (progress_) progress_(ZSTD_getFrameProgression(context_).consumed);
            if (last ? left == 0 : in.pos == in.size) return;
        }
    }

  private:
    void Set(ZSTD_cParameter parameter, int value) {
        const size_t result = ZSTD_CCtx_setParameter(context_, parameter, value);
        if (ZSTD_isError(result)) Fail(result);
    }
    [[noreturn]] static void Fail(size_t code) {
        throw Failure(fmt::format("zstd cannot pack the payload: {}", ZSTD_getErrorName(code)));
    }

    ZSTD_CCtx* context_;
    std::vector<uint8_t> out_;
    std::function<void(uint64_t)> progress_;
};

class DeflateEngine : public PayloadPacker::Engine {
  public:
    explicit DeflateEngine(const PackerSettings& settings)
        : out_(kOutChunk), progress_(settings.progress) {
        // Raw deflate (no zlib or gzip wrapper), with the full 32 KiB window.
        if (deflateInit2(&stream_, settings.level, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) !=
            Z_OK) {
            throw Failure("cannot start deflate: out of memory");
        }
    }
    ~DeflateEngine() override { deflateEnd(&stream_); }

    void Pack(const uint8_t* bytes, size_t size, bool last, const PackedSink& sink) override {
        stream_.next_in = const_cast<Bytef*>(bytes);
        stream_.avail_in = static_cast<uInt>(size);
        for (;;) {
            stream_.next_out = out_.data();
            stream_.avail_out = static_cast<uInt>(out_.size());
            const int result = deflate(&stream_, last ? Z_FINISH : Z_NO_FLUSH);
            if (result == Z_STREAM_ERROR) throw Failure("deflate cannot pack the payload");
            const size_t made = out_.size() - stream_.avail_out;
            if (made > 0) sink(out_.data(), made);
            if (progress_) progress_(stream_.total_in);
            if (last ? result == Z_STREAM_END : stream_.avail_in == 0 && stream_.avail_out != 0) {
                return;
            }
        }
    }

  private:
    z_stream stream_{};
    std::vector<uint8_t> out_;
    std::function<void(uint64_t)> progress_;
};

}  // namespace

PayloadPacker::PayloadPacker(const PackerSettings& settings, PackedSink sink)
    : sink_([this, sink = std::move(sink)](const uint8_t* bytes, size_t size) {
          packed_ += size;
          sink(bytes, size);
      }) {
    if (settings.method == Compression::kZstd) {
        engine_ = std::make_unique<ZstdEngine>(settings);
    } else if (settings.method == Compression::kDeflate) {
        engine_ = std::make_unique<DeflateEngine>(settings);
    } else {
        throw Failure("a stored payload is not packed");
    }
}

PayloadPacker::~PayloadPacker() = default;

void PayloadPacker::Add(const uint8_t* bytes, size_t size) {
    // zlib counts in 32 bits.
    constexpr size_t kMostAtOnce = size_t{1} << 30;
    while (size > 0) {
        const size_t part = std::min(size, kMostAtOnce);
        engine_->Pack(bytes, part, false, sink_);
        bytes += part;
        size -= part;
    }
}

void PayloadPacker::Finish() {
    engine_->Pack(nullptr, 0, true, sink_);
}

}  // namespace qempack
