// PC Screen Fonts (the Linux console's format), versions 1 and 2.
#include <zlib.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "tools/splash/cp437.h"
#include "tools/splash/splash.h"

namespace splash {
namespace {

// Turns a console font file into 256 glyph bitmaps in CP437 order. LoadPsfFont reads the file
// through zlib and hands the bytes to FontFromPsf, which unpacks them if they still start with a
// gzip header, picks a parser by the magic bytes and copies the glyphs out. The parsers check the
// header and the extent of the glyph data, then return a Parsed that holds offsets and a code
// point map rather than bitmaps, so the font bytes must stay alive until the copy is done.
constexpr uint8_t kPsf1Magic[2] = {0x36, 0x04};
constexpr uint8_t kPsf1HasTable = 0x02;
constexpr uint8_t kPsf1HasSequences = 0x04;
constexpr uint8_t kPsf1Has512 = 0x01;
constexpr uint8_t kPsf2Magic[4] = {0x72, 0xB5, 0x4A, 0x86};
constexpr uint32_t kPsf2HasTable = 0x01;
constexpr size_t kMaxInflated = 1 << 22;  // far more than any console font

std::vector<uint8_t> Gunzip(std::span<const uint8_t> bytes) {
    z_stream stream{};
    // Adding 16 to the window bits makes zlib expect a gzip wrapper instead of its own.
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) throw Error("cannot start zlib");
    std::vector<uint8_t> out(64 * 1024);
    stream.next_in = const_cast<Bytef*>(bytes.data());
    stream.avail_in = static_cast<uInt>(bytes.size());
    int status = Z_OK;
    while (status == Z_OK) {
        // The buffer doubles only when full, from 64 KiB up to 4 MiB. Full at that limit, the loop
        // ends with status still Z_OK, which is refused below. next_out is set afresh on each pass
        // because a resize may move the vector.
        if (stream.total_out == out.size()) {
            if (out.size() >= kMaxInflated) break;
            out.resize(out.size() * 2);
        }
        stream.next_out = out.data() + stream.total_out;
        stream.avail_out = static_cast<uInt>(out.size() - stream.total_out);
        status = inflate(&stream, Z_NO_FLUSH);
    }
    size_t produced = stream.total_out;
    inflateEnd(&stream);
    if (status != Z_STREAM_END) throw Error("the font's gzip data is damaged or cut short");
    out.resize(produced);
    return out;
}

// Builds the number byte by byte, so neither alignment nor the host's byte order matters. The
// caller must ensure that at + 3 is in range; ParsePsf2 does so by requiring 32 bytes first.
uint32_t Le32(std::span<const uint8_t> bytes, size_t at) {
    return static_cast<uint32_t>(bytes[at]) | static_cast<uint32_t>(bytes[at + 1]) << 8 |
           static_cast<uint32_t>(bytes[at + 2]) << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}

// Decodes one UTF-8 character at `at`; moves `at` past it. Malformed bytes
// come back as U+FFFD.
uint32_t NextUtf8(std::span<const uint8_t> bytes, size_t& at, size_t end) {
    uint8_t lead = bytes[at++];
    int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
    uint32_t code = extra == 3 ? lead & 0x07u : extra == 2 ? lead & 0x0Fu : lead & 0x1Fu;
    if (extra == 0) return lead < 0x80 ? lead : 0xFFFD;
    for (int i = 0; i < extra; ++i) {
        if (at >= end || (bytes[at] & 0xC0) != 0x80) return 0xFFFD;
        // Each continuation byte adds six bits: E2 94 80 gives 2h, then 94h, then 2500h.
        code = code << 6 | (bytes[at++] & 0x3Fu);
    }
    return code;
}

struct Parsed {
    uint32_t count = 0;
    uint32_t height = 0;
    size_t glyphsAt = 0;
    size_t bytesPerGlyph = 0;
    std::map<uint32_t, uint32_t> glyphOf;  // code point -> glyph index
};

// emplace keeps an existing entry, so when several glyphs claim one code point the first of them
// wins.
void NoteCode(Parsed& font, uint32_t code, uint32_t glyph) {
    font.glyphOf.emplace(code, glyph);
}

Parsed ParsePsf1(std::span<const uint8_t> bytes) {
    Parsed font;
    if (bytes.size() < 4) throw Error("the font is cut short");
    uint8_t mode = bytes[2];
    font.count = (mode & kPsf1Has512) ? 512 : 256;
    font.height = bytes[3];
    font.bytesPerGlyph = font.height;
    font.glyphsAt = 4;
    // The end of the glyphs, where a table would start: 4 + 256 * 16 = 4100 for a 256-glyph font
    // 16 rows high.
    size_t at = font.glyphsAt + font.count * font.bytesPerGlyph;
    if (font.height == 0 || bytes.size() < at) throw Error("the font is cut short");
    if (mode & (kPsf1HasTable | kPsf1HasSequences)) {
        for (uint32_t glyph = 0; glyph < font.count && at + 1 < bytes.size(); ++glyph) {
            // FFFFh closes a glyph's entry. FFFEh starts sequences of several characters, so the
            // codes from there to the end of the entry are read past but not mapped.
            bool inSequence = false;
            while (at + 1 < bytes.size()) {
                uint32_t code = static_cast<uint32_t>(bytes[at] | bytes[at + 1] << 8);
                at += 2;
                if (code == 0xFFFF) break;
                if (code == 0xFFFE) inSequence = true;
                if (!inSequence) NoteCode(font, code, glyph);
            }
        }
    }
    return font;
}

Parsed ParsePsf2(std::span<const uint8_t> bytes) {
    Parsed font;
    if (bytes.size() < 32) throw Error("the font is cut short");
    uint32_t headerSize = Le32(bytes, 8);
    uint32_t flags = Le32(bytes, 12);
    font.count = Le32(bytes, 16);
    font.bytesPerGlyph = Le32(bytes, 20);
    font.height = Le32(bytes, 24);
    uint32_t width = Le32(bytes, 28);
    if (width != 8)
        throw Error("the font's glyphs are " + std::to_string(width) + " pixels wide, not 8");
    // One byte per row is what the copy in FontFromPsf relies on, and at least 256 glyphs make
    // every character code a valid index. The upper limits keep the glyph data to 65536 * 64
    // bytes, or 4 MiB.
    if (font.height == 0 || font.height > 64 || font.bytesPerGlyph != font.height ||
        font.count < 256 || font.count > 65536)
        throw Error("the font's header is not that of an 8-pixel console font");
    font.glyphsAt = headerSize;
    size_t at = font.glyphsAt + static_cast<size_t>(font.count) * font.bytesPerGlyph;
    if (headerSize < 32 || bytes.size() < at) throw Error("the font is cut short");
    if (flags & kPsf2HasTable) {
        for (uint32_t glyph = 0; glyph < font.count && at < bytes.size(); ++glyph) {
            // FFh never occurs in UTF-8, so the entry's end can be found before decoding. It also
            // stops NextUtf8 from running into the next glyph's entry.
            size_t end = at;
            while (end < bytes.size() && bytes[end] != 0xFF) ++end;
            bool inSequence = false;
            while (at < end) {
                if (bytes[at] == 0xFE) {
                    inSequence = true;
                    ++at;
                    continue;
                }
                uint32_t code = NextUtf8(bytes, at, end);
                if (!inSequence) NoteCode(font, code, glyph);
            }
            at = end + 1;
        }
    }
    return font;
}

}  // namespace

Font FontFromPsf(std::span<const uint8_t> bytes) {
    std::vector<uint8_t> inflated;
    if (bytes.size() >= 2 && bytes[0] == 0x1F && bytes[1] == 0x8B) {
        inflated = Gunzip(bytes);
        // The span now points into inflated, which is declared outside this block so that it lasts
        // until the glyphs are copied.
        bytes = inflated;
    }
    Parsed parsed;
    if (bytes.size() >= 2 && bytes[0] == kPsf1Magic[0] && bytes[1] == kPsf1Magic[1]) {
        parsed = ParsePsf1(bytes);
    } else if (bytes.size() >= 4 && std::equal(kPsf2Magic, kPsf2Magic + 4, bytes.begin())) {
        parsed = ParsePsf2(bytes);
    } else {
        throw Error("not a PC Screen Font (version 1 or 2)");
    }
    Font font;
    font.width = 8;
    font.height = static_cast<int>(parsed.height);
    font.glyphs.assign(256 * parsed.height, 0);
    for (uint32_t c = 0; c < 256; ++c) {
        uint32_t glyph = c;  // a font without a table is taken as CP437
        if (!parsed.glyphOf.empty()) {
            // A character missing from the table keeps the glyph at its own index, c.
            auto found = parsed.glyphOf.find(cp437::kUnicode[c]);
            if (found != parsed.glyphOf.end()) glyph = found->second;
        }
        if (c == 0) continue;  // the VGA draws code 0 as a blank
        const uint8_t* from = bytes.data() + parsed.glyphsAt + glyph * parsed.bytesPerGlyph;
        std::copy_n(from, parsed.height, font.glyphs.begin() + c * parsed.height);
    }
    return font;
}

Font LoadPsfFont(const std::filesystem::path& path) {
    gzFile in = gzopen(path.c_str(), "rb");
    if (!in) throw Error("cannot open the font " + path.string());
    std::vector<uint8_t> bytes;
    uint8_t block[16384];
    int got;
    // gzread unpacks gzip data and passes other files through unchanged, so plain fonts take the
    // same path.
    while ((got = gzread(in, block, sizeof block)) > 0) {
        bytes.insert(bytes.end(), block, block + got);
        if (bytes.size() > kMaxInflated) break;
    }
    int status = got;
    gzclose(in);
    if (status < 0) throw Error("cannot read the font " + path.string());
    return FontFromPsf(bytes);
}

}  // namespace splash
