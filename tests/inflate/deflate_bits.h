// Writing deflate streams bit by bit, to make the ones no encoder makes:
// distances of 32768, codes that are over-subscribed or incomplete, lengths
// that run past their table.
#pragma once

#include <cstdint>
#include <vector>

#include "tests/inflate/inflate_run.h"

class BitWriter {
  public:
    // `count` bits of `value`, lowest first, as deflate packs its numbers.
    void Bits(uint32_t value, int count);
    // A Huffman code, highest bit first.
    void Code(uint32_t code, int length);
    void Literal(uint8_t value);  // in the fixed code
    void EndOfBlock();            // in the fixed code
    // A match in the fixed code: length 3..258, distance 1..32768.
    void Match(int length, int distance);
    void FixedBlockHeader(bool last);
    Bytes Finish();

  private:
    Bytes bytes_;
    int used_ = 0;  // bits of the last byte written
};

// The canonical codes of a set of code lengths.
std::vector<uint32_t> CanonicalCodes(const std::vector<uint8_t>& lengths);

// One item of a dynamic block's code lengths: a code length symbol 0..18
// and the extra bits that 16, 17 and 18 take.
struct LengthItem {
    int symbol;
    int extra;
};

// A dynamic block's header: the counts as written (HLIT + 257, HDIST + 1,
// HCLEN + 4), the code lengths' own code (19 lengths in symbol order, of
// which the first `lengthCodeCount` in transmission order are written) and
// the items, written in that code.
void DynamicHeader(BitWriter& w, bool last, int literalCount, int distanceCount,
                   int lengthCodeCount, const std::vector<uint8_t>& lengthCodeLengths,
                   const std::vector<LengthItem>& items);
// A complete code lengths' code: 0..12 get 4 bits, 13..18 get 5.
std::vector<uint8_t> PlainLengthCode();
// The items for plain lengths, one symbol each.
std::vector<LengthItem> PlainItems(const std::vector<uint8_t>& lengths);
