#include "platform/dos/deflate/inflate.h"

#include "platform/dos/deflate/inflate_window.h"
#include "platform/payload_decoder.h"

namespace {

constexpr uint8_t kMaxCodeBits = 15;
constexpr uint16_t kLiteralLengthSymbols = 288;  // 286 and 287 only in the fixed code
constexpr uint16_t kDistanceSymbols = 32;        // 30 and 31 only in the fixed code
constexpr uint16_t kLengthCodeSymbols = 19;
constexpr uint16_t kMaxLiteralLengthCodes = 286;
constexpr uint16_t kMaxDistanceCodes = 30;
constexpr uint16_t kEndOfBlock = 256;
constexpr uint16_t kWindowMask = kWindowBytes - 1;

// What PeekSymbol gives instead of a symbol.
constexpr uint16_t kNeedInput = 0xFFFF;
constexpr uint16_t kNoSuchCode = 0xFFFE;

const uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                  31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                  2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const uint16_t kDistanceBase[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                    33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                    1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order in which a dynamic block gives the code lengths' own code.
const uint8_t kLengthCodeOrder[kLengthCodeSymbols] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                      11, 4,  12, 3, 13, 2, 14, 1, 15};

// A canonical Huffman code as the number of codes of each length and the
// symbols in code order. Decoding walks it one bit at a time: slower than a
// lookup table, but it keeps the tables to a few hundred bytes.
struct HuffmanCode {
    uint16_t count[kMaxCodeBits + 1];
    uint16_t* symbol;
    // No code is longer: a pattern unused at this length is damage, found
    // without waiting for bits that no code would take.
    uint8_t longest;
};

uint16_t literalLengthSymbols[kLiteralLengthSymbols];
uint16_t distanceSymbols[kDistanceSymbols];
uint16_t lengthCodeSymbols[kLengthCodeSymbols];
HuffmanCode literalLengthCode = {{}, literalLengthSymbols, 0};
HuffmanCode distanceCode = {{}, distanceSymbols, 0};
HuffmanCode lengthCode = {{}, lengthCodeSymbols, 0};

// The code lengths of a block's codes: first the code lengths' own code,
// then the literal/length and distance codes back to back.
uint8_t lengths[kMaxLiteralLengthCodes + kMaxDistanceCodes];

// Where the decoder stands, so that any step can wait for more input or
// room and go on from there with the next call.
enum Stage : uint8_t {
    kBlockHeader,
    kStoredHeader,
    kStoredCopy,
    kTableSizes,
    kLengthCodeLengths,
    kCodeLengths,
    kSymbol,
    kDistance,
    kDistanceExtraBits,
    kCopy,
    kDone,
    kDamaged,
};

Stage stage;
bool lastBlock;
// Bits taken from the input and not used yet, the first in bit 0. Every
// stage asks for at most 20 at once, so 32 always hold them.
uint32_t bits;
uint8_t bitCount;
uint16_t storedLeft;
uint16_t literalLengthCount;
uint16_t distanceCount;
uint16_t lengthCodeCount;
uint16_t lengthAt;
uint16_t copyLeft;
uint16_t distanceSymbol;
uint16_t distance;
// The window's next place, and how much of it the stream has written: a
// distance reaching further back is damage, not old memory.
uint16_t windowAt;
uint16_t windowFilled;

// The buffers of the current call.
const uint8_t* input;
uint16_t inputLeft;
uint8_t* output;
uint16_t outputLeft;

bool Fill(uint8_t count) {
    while (bitCount < count) {
        if (inputLeft == 0) return false;
        bits |= static_cast<uint32_t>(*input++) << bitCount;
        --inputLeft;
        bitCount = static_cast<uint8_t>(bitCount + 8);
    }
    return true;
}

void Drop(uint8_t count) {
    bits >>= count;
    bitCount = static_cast<uint8_t>(bitCount - count);
}

// The next `count` bits (after Fill), taken.
uint16_t Take(uint8_t count) {
    uint16_t value = static_cast<uint16_t>(bits & ((1UL << count) - 1));
    Drop(count);
    return value;
}

void Emit(uint8_t value) {
    *output++ = value;
    --outputLeft;
    SetWindowByte(windowAt, value);
    windowAt = static_cast<uint16_t>((windowAt + 1) & kWindowMask);
    if (windowFilled < kWindowBytes) ++windowFilled;
}

// The symbol whose code the next bits hold, and that code's length, without
// taking the bits: a symbol that needs extra bits behind it is taken only
// together with them. kNeedInput when the input ends first (the bits taken
// meanwhile are kept), kNoSuchCode for a pattern an incomplete code leaves
// unused.
uint16_t PeekSymbol(const HuffmanCode& code, uint8_t& codeBits) {
    uint16_t pattern = 0;
    uint16_t first = 0;
    uint16_t index = 0;
    for (uint8_t length = 1; length <= code.longest; ++length) {
        if (!Fill(length)) return kNeedInput;
        pattern = static_cast<uint16_t>(pattern | ((bits >> (length - 1)) & 1));
        uint16_t count = code.count[length];
        if (pattern < first + count) {
            codeBits = length;
            return code.symbol[index + pattern - first];
        }
        index = static_cast<uint16_t>(index + count);
        first = static_cast<uint16_t>((first + count) << 1);
        pattern = static_cast<uint16_t>(pattern << 1);
    }
    return kNoSuchCode;
}

// Makes `code` from the lengths of `symbols` symbols. The result says how
// many codes of the longest length are left unused: 0 for a complete code,
// negative for one that assigns more codes than there are.
int32_t BuildCode(HuffmanCode& code, const uint8_t* codeLengths, uint16_t symbols) {
    for (uint8_t length = 0; length <= kMaxCodeBits; ++length) code.count[length] = 0;
    for (uint16_t s = 0; s < symbols; ++s) ++code.count[codeLengths[s]];
    int32_t left = 1;
    code.longest = 0;
    for (uint8_t length = 1; length <= kMaxCodeBits; ++length) {
        left = left * 2 - code.count[length];
        if (left < 0) return left;
        if (code.count[length] != 0) code.longest = length;
    }
    uint16_t next[kMaxCodeBits + 1];
    next[1] = 0;
    for (uint8_t length = 1; length < kMaxCodeBits; ++length) {
        next[length + 1] = static_cast<uint16_t>(next[length] + code.count[length]);
    }
    for (uint16_t s = 0; s < symbols; ++s) {
        if (codeLengths[s] != 0) code.symbol[next[codeLengths[s]]++] = s;
    }
    return left;
}

// A literal/length or distance code may leave codes unused only when it is
// a single code of one bit, as encoders write a block that uses one symbol;
// a distance code may also be empty, for a block of literals alone.
bool UsableCode(const HuffmanCode& code, int32_t left, uint16_t symbols, bool mayBeEmpty) {
    if (left == 0) return true;
    if (left < 0) return false;
    if (code.count[0] == symbols) return mayBeEmpty;
    return code.count[1] == 1 && code.count[0] == symbols - 1;
}

void BuildFixedCodes() {
    for (uint16_t s = 0; s < kLiteralLengthSymbols; ++s) {
        lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
    }
    BuildCode(literalLengthCode, lengths, kLiteralLengthSymbols);
    for (uint16_t s = 0; s < kDistanceSymbols; ++s) lengths[s] = 5;
    BuildCode(distanceCode, lengths, kDistanceSymbols);
}

Stage AfterBlock() {
    return lastBlock ? kDone : kBlockHeader;
}

uint8_t Damaged() {
    stage = kDamaged;
    return kDecodeDamaged;
}

// Each stage runs until it is done or must wait; a wait returns kDecodeMore
// with everything taken so far kept in the stage's variables.
uint8_t Run() {
    for (;;) {
        switch (stage) {
            case kBlockHeader: {
                if (!Fill(3)) return kDecodeMore;
                lastBlock = Take(1) != 0;
                uint16_t type = Take(2);
                if (type == 0) {
                    Drop(static_cast<uint8_t>(bitCount & 7));
                    stage = kStoredHeader;
                } else if (type == 1) {
                    BuildFixedCodes();
                    stage = kSymbol;
                } else if (type == 2) {
                    stage = kTableSizes;
                } else {
                    return Damaged();
                }
                break;
            }
            case kStoredHeader: {
                if (!Fill(32)) return kDecodeMore;
                uint16_t length = Take(16);
                uint16_t inverse = Take(16);
                if ((length ^ inverse) != 0xFFFF) return Damaged();
                storedLeft = length;
                stage = kStoredCopy;
                break;
            }
            case kStoredCopy:
                // The header's bits were taken whole, so nothing but whole
                // bytes can be held back here.
                while (storedLeft > 0) {
                    if (outputLeft == 0) return kDecodeMore;
                    if (bitCount >= 8) {
                        Emit(static_cast<uint8_t>(Take(8)));
                    } else if (inputLeft > 0) {
                        --inputLeft;
                        Emit(*input++);
                    } else {
                        return kDecodeMore;
                    }
                    --storedLeft;
                }
                stage = AfterBlock();
                break;
            case kTableSizes:
                if (!Fill(14)) return kDecodeMore;
                literalLengthCount = static_cast<uint16_t>(Take(5) + 257);
                distanceCount = static_cast<uint16_t>(Take(5) + 1);
                lengthCodeCount = static_cast<uint16_t>(Take(4) + 4);
                if (literalLengthCount > kMaxLiteralLengthCodes ||
                    distanceCount > kMaxDistanceCodes) {
                    return Damaged();
                }
                for (uint16_t s = 0; s < kLengthCodeSymbols; ++s) lengths[s] = 0;
                lengthAt = 0;
                stage = kLengthCodeLengths;
                break;
            case kLengthCodeLengths:
                while (lengthAt < lengthCodeCount) {
                    if (!Fill(3)) return kDecodeMore;
                    lengths[kLengthCodeOrder[lengthAt++]] = static_cast<uint8_t>(Take(3));
                }
                if (BuildCode(lengthCode, lengths, kLengthCodeSymbols) != 0) return Damaged();
                lengthAt = 0;
                stage = kCodeLengths;
                break;
            case kCodeLengths: {
                uint16_t total = static_cast<uint16_t>(literalLengthCount + distanceCount);
                while (lengthAt < total) {
                    uint8_t codeBits;
                    uint16_t symbol = PeekSymbol(lengthCode, codeBits);
                    if (symbol == kNeedInput) return kDecodeMore;
                    if (symbol == kNoSuchCode) return Damaged();
                    if (symbol < 16) {
                        Drop(codeBits);
                        lengths[lengthAt++] = static_cast<uint8_t>(symbol);
                        continue;
                    }
                    // 16 repeats the length before 3 to 6 times, 17 and 18 give
                    // runs of zeros of 3 to 10 and 11 to 138.
                    uint8_t extra = symbol == 16 ? 2 : symbol == 17 ? 3 : 7;
                    uint16_t base = symbol == 18 ? 11 : 3;
                    if (!Fill(static_cast<uint8_t>(codeBits + extra))) return kDecodeMore;
                    Drop(codeBits);
                    uint16_t repeat = static_cast<uint16_t>(base + Take(extra));
                    uint8_t value = 0;
                    if (symbol == 16) {
                        if (lengthAt == 0) return Damaged();
                        value = lengths[lengthAt - 1];
                    }
                    if (repeat > total - lengthAt) return Damaged();
                    while (repeat-- > 0) lengths[lengthAt++] = value;
                }
                if (lengths[kEndOfBlock] == 0) return Damaged();
                int32_t left = BuildCode(literalLengthCode, lengths, literalLengthCount);
                if (!UsableCode(literalLengthCode, left, literalLengthCount, false))
                    return Damaged();
                left = BuildCode(distanceCode, lengths + literalLengthCount, distanceCount);
                if (!UsableCode(distanceCode, left, distanceCount, true)) return Damaged();
                stage = kSymbol;
                break;
            }
            case kSymbol:
                for (;;) {
                    if (outputLeft == 0) return kDecodeMore;
                    uint8_t codeBits;
                    uint16_t symbol = PeekSymbol(literalLengthCode, codeBits);
                    if (symbol == kNeedInput) return kDecodeMore;
                    if (symbol == kNoSuchCode) return Damaged();
                    if (symbol < kEndOfBlock) {
                        Drop(codeBits);
                        Emit(static_cast<uint8_t>(symbol));
                        continue;
                    }
                    if (symbol == kEndOfBlock) {
                        Drop(codeBits);
                        stage = AfterBlock();
                        break;
                    }
                    uint16_t index = static_cast<uint16_t>(symbol - 257);
                    if (index >= 29) return Damaged();
                    uint8_t extra = kLengthExtra[index];
                    if (!Fill(static_cast<uint8_t>(codeBits + extra))) return kDecodeMore;
                    Drop(codeBits);
                    copyLeft = static_cast<uint16_t>(kLengthBase[index] + Take(extra));
                    stage = kDistance;
                    break;
                }
                break;
            case kDistance: {
                uint8_t codeBits;
                uint16_t symbol = PeekSymbol(distanceCode, codeBits);
                if (symbol == kNeedInput) return kDecodeMore;
                if (symbol == kNoSuchCode || symbol >= 30) return Damaged();
                Drop(codeBits);
                distanceSymbol = symbol;
                stage = kDistanceExtraBits;
                break;
            }
            case kDistanceExtraBits: {
                uint8_t extra = kDistanceExtra[distanceSymbol];
                if (!Fill(extra)) return kDecodeMore;
                distance = static_cast<uint16_t>(kDistanceBase[distanceSymbol] + Take(extra));
                if (distance > windowFilled) return Damaged();
                stage = kCopy;
                break;
            }
            case kCopy:
                while (copyLeft > 0) {
                    if (outputLeft == 0) return kDecodeMore;
                    Emit(WindowByte(static_cast<uint16_t>((windowAt - distance) & kWindowMask)));
                    --copyLeft;
                }
                stage = kSymbol;
                break;
            case kDone:
                return kDecodeEnd;
            case kDamaged:
                return kDecodeDamaged;
        }
    }
}

}  // namespace

void StartInflate() {
    stage = kBlockHeader;
    lastBlock = false;
    bits = 0;
    bitCount = 0;
    windowAt = 0;
    windowFilled = 0;
}

uint8_t Inflate(const uint8_t* in, uint16_t inBytes, uint16_t& inUsed, uint8_t* out,
                uint16_t outCapacity, uint16_t& outMade) {
    input = in;
    inputLeft = inBytes;
    output = out;
    outputLeft = outCapacity;
    uint8_t result = Run();
    inUsed = static_cast<uint16_t>(inBytes - inputLeft);
    outMade = static_cast<uint16_t>(outCapacity - outputLeft);
    return result;
}
