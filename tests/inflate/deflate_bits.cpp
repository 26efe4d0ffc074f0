/*
 * Writes raw deflate streams by hand, valid or not. Everything goes through BitWriter::Bits, which
 * appends to one growing byte vector, so calls must come in stream order: a block header, its
 * symbols, then the end of the block. Literal, Match and EndOfBlock use the fixed code, while
 * DynamicHeader writes a block's own code lengths with codes numbered by CanonicalCodes. Values
 * are not checked for making a legal stream, which lets a test write a damaged one.
 */
#include "tests/inflate/deflate_bits.h"

namespace {

struct LengthOrDistance {
    int base;
    int extra;
};

// Entry i belongs to symbol 257 + i. 227 with 5 extra bits would reach 258 too, but 258 has an
// entry of its own.
const LengthOrDistance kLengths[29] = {
    {3, 0},  {4, 0},  {5, 0},  {6, 0},   {7, 0},   {8, 0},   {9, 0},   {10, 0},  {11, 1}, {13, 1},
    {15, 1}, {17, 1}, {19, 2}, {23, 2},  {27, 2},  {31, 2},  {35, 3},  {43, 3},  {51, 3}, {59, 3},
    {67, 4}, {83, 4}, {99, 4}, {115, 4}, {131, 5}, {163, 5}, {195, 5}, {227, 5}, {258, 0}};
const LengthOrDistance kDistances[30] = {
    {1, 0},     {2, 0},     {3, 0},     {4, 0},      {5, 1},      {7, 1},
    {9, 2},     {13, 2},    {17, 3},    {25, 3},     {33, 4},     {49, 4},
    {65, 5},    {97, 5},    {129, 6},   {193, 6},    {257, 7},    {385, 7},
    {513, 8},   {769, 8},   {1025, 9},  {1537, 9},   {2049, 10},  {3073, 10},
    {4097, 11}, {6145, 11}, {8193, 12}, {12289, 12}, {16385, 13}, {24577, 13}};
const int kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// The fixed literal/length code of a symbol 0..287.
void FixedSymbol(BitWriter& w, int symbol) {
    if (symbol < 144) {
        w.Code(0x30 + symbol, 8);
    } else if (symbol < 256) {
        // Symbol 144 gives 0x190 and 255 gives 0x1FF, the last 9-bit code.
        w.Code(0x190 + symbol - 144, 9);
    } else if (symbol < 280) {
        w.Code(symbol - 256, 7);
    } else {
        w.Code(0xC0 + symbol - 280, 8);
    }
}

}  // namespace

void BitWriter::Bits(uint32_t value, int count) {
    for (int i = 0; i < count; ++i) {
        if (used_ == 0) bytes_.push_back(0);
        // A new byte starts as zero, so OR is enough to set a bit, and the padding of the last
        // byte is zero without a flush.
        bytes_.back() = static_cast<uint8_t>(bytes_.back() | (((value >> i) & 1) << used_));
        used_ = (used_ + 1) & 7;
    }
}

void BitWriter::Code(uint32_t code, int length) {
    // Bits would send the lowest bit first, so the code goes out one bit at a time from its top.
    for (int i = length - 1; i >= 0; --i) Bits((code >> i) & 1, 1);
}

void BitWriter::Literal(uint8_t value) {
    FixedSymbol(*this, value);
}

void BitWriter::EndOfBlock() {
    FixedSymbol(*this, 256);
}

void BitWriter::Match(int length, int distance) {
    // The scan from the top finds the largest base that fits: length 100 stops at base 99, entry
    // 22, and writes symbol 279 and the extra value 1 in 4 bits. A length below 3 would run off
    // the front of the table.
    int l = 28;
    while (kLengths[l].base > length) --l;
    FixedSymbol(*this, 257 + l);
    Bits(static_cast<uint32_t>(length - kLengths[l].base), kLengths[l].extra);
    int d = 29;
    while (kDistances[d].base > distance) --d;
    // Fixed distance codes are the plain 5-bit numbers, yet sent highest bit first like other
    // Huffman codes. Distance 32768 is code 29 with 8191 in 13 extra bits.
    Code(static_cast<uint32_t>(d), 5);
    Bits(static_cast<uint32_t>(distance - kDistances[d].base), kDistances[d].extra);
}

void BitWriter::FixedBlockHeader(bool last) {
    Bits(last ? 1 : 0, 1);
    Bits(1, 2);
}

Bytes BitWriter::Finish() {
    return bytes_;
}

std::vector<uint32_t> CanonicalCodes(const std::vector<uint8_t>& lengths) {
    int count[16] = {};
    for (uint8_t l : lengths) ++count[l];
    // Unused symbols have length 0 and must not push up the first code.
    count[0] = 0;
    uint32_t next[16] = {};
    uint32_t code = 0;
    for (int bits = 1; bits < 16; ++bits) {
        // Lengths {2, 1, 3, 3} give first codes 0, 2 and 6 for 1, 2 and 3 bits, so the symbols get
        // 2, 0, 6 and 7.
        code = (code + static_cast<uint32_t>(count[bits - 1])) << 1;
        next[bits] = code;
    }
    std::vector<uint32_t> codes(lengths.size());
    for (size_t s = 0; s < lengths.size(); ++s) {
        if (lengths[s] != 0) codes[s] = next[lengths[s]]++;
    }
    return codes;
}

void DynamicHeader(BitWriter& w, bool last, int literalCount, int distanceCount,
                   int lengthCodeCount, const std::vector<uint8_t>& lengthCodeLengths,
                   const std::vector<LengthItem>& items) {
    w.Bits(last ? 1 : 0, 1);
    w.Bits(2, 2);
    w.Bits(static_cast<uint32_t>(literalCount - 257), 5);
    w.Bits(static_cast<uint32_t>(distanceCount - 1), 5);
    w.Bits(static_cast<uint32_t>(lengthCodeCount - 4), 4);
    for (int i = 0; i < lengthCodeCount; ++i) w.Bits(lengthCodeLengths[kOrder[i]], 3);
    std::vector<uint32_t> codes = CanonicalCodes(lengthCodeLengths);
    for (const LengthItem& item : items) {
        w.Code(codes[item.symbol], lengthCodeLengths[item.symbol]);
        if (item.symbol == 16) w.Bits(static_cast<uint32_t>(item.extra), 2);
        if (item.symbol == 17) w.Bits(static_cast<uint32_t>(item.extra), 3);
        if (item.symbol == 18) w.Bits(static_cast<uint32_t>(item.extra), 7);
    }
}

std::vector<uint8_t> PlainLengthCode() {
    std::vector<uint8_t> lengths(19, 4);
    // 13 codes of 4 bits and 6 of 5 bits fill the code space exactly: 13/16 + 6/32 = 1.
    for (int s = 13; s < 19; ++s) lengths[s] = 5;
    return lengths;
}

std::vector<LengthItem> PlainItems(const std::vector<uint8_t>& lengths) {
    std::vector<LengthItem> items;
    // Lengths must be 0..15 here, since 16 to 18 would be written as repeat symbols.
    for (uint8_t l : lengths) items.push_back({l, 0});
    return items;
}
