/*
 * Turns a Module into the bytes of an XM file: the fixed header and order table, then the packed
 * patterns, then each instrument followed by its sample data. Everything ends up in one Out
 * buffer, so the order of the calls is the file layout. Several size fields are constants that
 * must match what is written after them. Text, envelopes, patterns or an order table that break
 * their size rules throw std::invalid_argument.
 */
#include "package/music/xm_module.h"

#include <stdexcept>

namespace xm {
namespace {

// 4 bytes for the size field, 8 words and the 256-byte table: 4 + 16 + 256.
constexpr uint32_t kHeaderSize = 276;      // from the header-size field to the order table's end
constexpr uint32_t kInstrumentSize = 263;  // instrument header with its sample map
constexpr uint32_t kSampleHeaderSize = 40;
constexpr uint8_t kSixteenBit = 0x10;

class Out {
  public:
    void U8(uint8_t v) { bytes.push_back(v); }
    // Low byte first whatever the host's byte order: 0x0104 becomes 04 01.
    void U16(uint16_t v) {
        U8(static_cast<uint8_t>(v));
        U8(static_cast<uint8_t>(v >> 8));
    }
    void U32(uint32_t v) {
        U16(static_cast<uint16_t>(v));
        U16(static_cast<uint16_t>(v >> 16));
    }
    void Text(const std::string& text, size_t width, char pad) {
        if (text.size() > width)
            throw std::invalid_argument("text too long for its field: " + text);
        for (size_t i = 0; i < width; ++i)
            U8(static_cast<uint8_t>(i < text.size() ? text[i] : pad));
    }
    void Zeros(size_t count) { bytes.insert(bytes.end(), count, 0); }
    std::vector<uint8_t> bytes;
};

// Stores each cell in 1 to 6 bytes. An empty cell is just 0x80; note 49, instrument 5 and volume
// 0x50 become 87 31 05 50. The top bit tells the flags apart from a plain note, which stays below
// 0x80.
std::vector<uint8_t> Pack(const Pattern& pattern, uint16_t channels) {
    Out out;
    if (pattern.cells.size() != static_cast<size_t>(pattern.rows) * channels)
        throw std::invalid_argument("pattern size does not match its rows and channels");
    for (const Cell& cell : pattern.cells) {
        // Only the fields in use are stored, behind a byte that names them.
        uint8_t flags = 0x80;
        if (cell.note) flags |= 0x01;
        if (cell.instrument) flags |= 0x02;
        if (cell.volume) flags |= 0x04;
        if (cell.effect) flags |= 0x08;
        if (cell.parameter) flags |= 0x10;
        out.U8(flags);
        if (cell.note) out.U8(cell.note);
        if (cell.instrument) out.U8(cell.instrument);
        if (cell.volume) out.U8(cell.volume);
        if (cell.effect) out.U8(cell.effect);
        if (cell.parameter) out.U8(cell.parameter);
    }
    return out.bytes;
}

void WriteEnvelope(Out& out, const Envelope& envelope) {
    if (envelope.points.size() > 12) throw std::invalid_argument("envelope has over 12 points");
    // Writes 12 points, 48 bytes, even for an empty envelope, as the field has a fixed size; the
    // real count goes out separately.
    for (size_t i = 0; i < 12; ++i) {
        EnvelopePoint point = i < envelope.points.size() ? envelope.points[i] : EnvelopePoint{0, 0};
        out.U16(point.tick);
        out.U16(point.value);
    }
}

void WriteInstrument(Out& out, const Instrument& instrument) {
    const Sample& sample = instrument.sample;
    const Envelope& volume = instrument.volume;
    out.U32(kInstrumentSize);
    out.Text(instrument.name, 22, ' ');
    out.U8(0);   // type
    out.U16(1);  // one sample
    out.U32(kSampleHeaderSize);
    out.Zeros(96);  // every note plays sample 0
    WriteEnvelope(out, volume);
    WriteEnvelope(out, Envelope{});  // no panning envelope
    out.U8(static_cast<uint8_t>(volume.points.size()));
    out.U8(0);
    // A sustain of -1 goes out as 0, and the missing 0x02 flag below tells that none is set.
    out.U8(static_cast<uint8_t>(volume.sustain < 0 ? 0 : volume.sustain));
    out.U8(0);  // volume loop start and end
    out.U8(0);
    out.U8(0);  // panning sustain, loop start and end
    out.U8(0);
    out.U8(0);
    uint8_t volumeType = 0;
    if (!volume.points.empty()) volumeType |= 0x01;
    if (volume.sustain >= 0) volumeType |= 0x02;
    out.U8(volumeType);
    out.U8(0);     // panning envelope off
    out.Zeros(4);  // no auto-vibrato
    out.U16(instrument.fadeout);
    // 241 bytes are written up to here, counting the size field, so 22 zeros complete the 263.
    out.Zeros(kInstrumentSize - 241);

    // Lengths are in frames in memory but in bytes in the file: 1000 frames of 16 bits give 2000.
    uint32_t frameBytes = sample.eightBit ? 1 : 2;
    out.U32(static_cast<uint32_t>(sample.pcm.size()) * frameBytes);
    out.U32(sample.loopStart * frameBytes);
    out.U32(sample.loopLength * frameBytes);
    out.U8(sample.volume);
    out.U8(static_cast<uint8_t>(sample.finetune));
    out.U8(static_cast<uint8_t>(static_cast<uint8_t>(sample.loop) |
                                (sample.eightBit ? 0 : kSixteenBit)));
    out.U8(sample.panning);
    out.U8(static_cast<uint8_t>(sample.relativeNote));
    out.U8(0);
    out.Text(sample.name, 22, ' ');

    int16_t previous = 0;
    for (int16_t value : sample.pcm) {
        // Differences wrap: 30000 to -30000 is stored as 5536, and a player's 16-bit addition
        // wraps back. For 8-bit samples the low byte is enough, for the same reason modulo 256.
        uint16_t delta =
            static_cast<uint16_t>(static_cast<uint16_t>(value) - static_cast<uint16_t>(previous));
        previous = value;
        if (sample.eightBit) {
            out.U8(static_cast<uint8_t>(delta));
        } else {
            out.U16(delta);
        }
    }
}

}  // namespace

std::vector<uint8_t> Write(const Module& module) {
    if (module.order.empty() || module.order.size() > 256) throw std::invalid_argument("bad order");
    Out out;
    out.Text("Extended Module: ", 17, ' ');
    out.Text(module.name, 20, ' ');
    out.U8(0x1A);
    out.Text(module.tracker, 20, ' ');
    out.U16(0x0104);
    out.U32(kHeaderSize);
    out.U16(static_cast<uint16_t>(module.order.size()));
    out.U16(module.restart);
    out.U16(module.channels);
    out.U16(static_cast<uint16_t>(module.patterns.size()));
    out.U16(static_cast<uint16_t>(module.instruments.size()));
    out.U16(1);  // linear frequency table
    out.U16(module.speed);
    out.U16(module.bpm);
    // The table takes 256 bytes whatever the order's length, which the count above gives.
    for (size_t i = 0; i < 256; ++i) out.U8(i < module.order.size() ? module.order[i] : 0);
    for (const Pattern& pattern : module.patterns) {
        std::vector<uint8_t> packed = Pack(pattern, module.channels);
        // The pattern header's own length: 4 + 1 + 2 + 2 bytes, without the packed cells.
        out.U32(9);
        out.U8(0);
        out.U16(pattern.rows);
        out.U16(static_cast<uint16_t>(packed.size()));
        out.bytes.insert(out.bytes.end(), packed.begin(), packed.end());
    }
    for (const Instrument& instrument : module.instruments) WriteInstrument(out, instrument);
    return out.bytes;
}

}  // namespace xm
