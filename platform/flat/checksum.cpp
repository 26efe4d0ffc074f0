// Two ways through the same CRC. Where the processor multiplies without
// carries (PCLMULQDQ, on every x86-64 of the last fifteen years), the bytes
// are folded 64 at a time into four 128-bit lanes and the lanes reduced to
// 32 bits at the end, as Intel describes it for this polynomial; that
// checks a payload about as fast as memory delivers it. Elsewhere, and for
// the bytes that do not fill a fold, eight tables of 256 words each take
// eight bytes per step; they are worked out at the first CRC, in memory the
// program takes as it starts, rather than carried as 8 KiB of every
// installer.
#include "platform/checksum.h"

#include <string.h>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace {

constexpr uint32_t kPolynomial = 0xEDB88320u;

uint32_t gTables[8][256];
bool gTablesMade = false;

void MakeTables() {
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? (c >> 1) ^ kPolynomial : c >> 1;
        gTables[0][n] = c;
    }
    for (uint32_t n = 0; n < 256; ++n) {
        for (int k = 1; k < 8; ++k) {
            uint32_t previous = gTables[k - 1][n];
            gTables[k][n] = (previous >> 8) ^ gTables[0][previous & 0xFF];
        }
    }
    gTablesMade = true;
}

// `c` is the running register, not the CRC: inverted at the start and end.
uint32_t SliceBy8(uint32_t c, const uint8_t* bytes, size_t count) {
    if (!gTablesMade) MakeTables();
    const auto& t = gTables;
    while (count >= 8) {
        // Little-endian words, as on every host this builds for.
        uint32_t low;
        uint32_t high;
        memcpy(&low, bytes, 4);
        memcpy(&high, bytes + 4, 4);
        low ^= c;
        c = t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^
            t[4][low >> 24] ^ t[3][high & 0xFF] ^ t[2][(high >> 8) & 0xFF] ^
            t[1][(high >> 16) & 0xFF] ^ t[0][high >> 24];
        bytes += 8;
        count -= 8;
    }
    while (count-- > 0) c = (c >> 8) ^ t[0][(c ^ *bytes++) & 0xFF];
    return c;
}

#if defined(__x86_64__)

// The folding constants of the bit-reflected polynomial: x^(k) mod P for
// the distances folded over (4x128+32, 4x128-32, 128+32, 128-32, 64), and
// P with its Barrett constant for the last reduction.
alignas(16) constexpr uint64_t kFold4[2] = {0x0154442BD4ull, 0x01C6E41596ull};
alignas(16) constexpr uint64_t kFold1[2] = {0x01751997D0ull, 0x00CCAA009Eull};
alignas(16) constexpr uint64_t kFold64[2] = {0x0163CD6124ull, 0};
alignas(16) constexpr uint64_t kBarrett[2] = {0x01DB710641ull, 0x01F7011641ull};

__attribute__((target("pclmul,sse4.1"))) __m128i Fold(__m128i lane, __m128i by, __m128i next) {
    __m128i low = _mm_clmulepi64_si128(lane, by, 0x00);
    __m128i high = _mm_clmulepi64_si128(lane, by, 0x11);
    return _mm_xor_si128(_mm_xor_si128(high, low), next);
}

// `count` is at least 64 and a multiple of 16.
__attribute__((target("pclmul,sse4.1"))) uint32_t FoldBy4(uint32_t c, const uint8_t* bytes,
                                                          size_t count) {
    auto load = [](const uint8_t* at) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    };
    __m128i x1 = _mm_xor_si128(load(bytes), _mm_cvtsi32_si128(static_cast<int>(c)));
    __m128i x2 = load(bytes + 16);
    __m128i x3 = load(bytes + 32);
    __m128i x4 = load(bytes + 48);
    bytes += 64;
    count -= 64;

    const __m128i fold4 = _mm_load_si128(reinterpret_cast<const __m128i*>(kFold4));
    while (count >= 64) {
        x1 = Fold(x1, fold4, load(bytes));
        x2 = Fold(x2, fold4, load(bytes + 16));
        x3 = Fold(x3, fold4, load(bytes + 32));
        x4 = Fold(x4, fold4, load(bytes + 48));
        bytes += 64;
        count -= 64;
    }

    const __m128i fold1 = _mm_load_si128(reinterpret_cast<const __m128i*>(kFold1));
    x1 = Fold(x1, fold1, x2);
    x1 = Fold(x1, fold1, x3);
    x1 = Fold(x1, fold1, x4);
    while (count >= 16) {
        x1 = Fold(x1, fold1, load(bytes));
        bytes += 16;
        count -= 16;
    }

    // 128 bits to 64, then to 32 by Barrett's reduction.
    const __m128i low32 = _mm_setr_epi32(~0, 0, ~0, 0);
    x2 = _mm_clmulepi64_si128(x1, fold1, 0x10);
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), x2);
    const __m128i fold64 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kFold64));
    x2 = _mm_srli_si128(x1, 4);
    x1 = _mm_clmulepi64_si128(_mm_and_si128(x1, low32), fold64, 0x00);
    x1 = _mm_xor_si128(x1, x2);
    const __m128i barrett = _mm_load_si128(reinterpret_cast<const __m128i*>(kBarrett));
    x2 = _mm_clmulepi64_si128(_mm_and_si128(x1, low32), barrett, 0x10);
    x2 = _mm_clmulepi64_si128(_mm_and_si128(x2, low32), barrett, 0x00);
    x1 = _mm_xor_si128(x1, x2);
    return static_cast<uint32_t>(_mm_extract_epi32(x1, 1));
}

// Asked of the processor once, by its own feature bits (the compiler's
// feature query links 5 KiB of code that knows every processor model); a
// module variable rather than a local static, whose guard would bring in
// the C++ runtime.
enum class Folding : uint8_t { kUnknown, kYes, kNo };
Folding gFolding = Folding::kUnknown;

bool CanFold() {
    if (gFolding == Folding::kUnknown) {
        unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
        const bool asked = __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0;
        gFolding = asked && (ecx & bit_PCLMUL) != 0 && (ecx & bit_SSE4_1) != 0 ? Folding::kYes
                                                                               : Folding::kNo;
    }
    return gFolding == Folding::kYes;
}

#endif

}  // namespace

uint32_t UpdateCrc(uint32_t crc, const uint8_t* bytes, uint16_t count) {
    uint32_t c = ~crc;
    size_t left = count;
#if defined(__x86_64__)
    if (left >= 64 && CanFold()) {
        size_t folded = left & ~static_cast<size_t>(15);
        c = FoldBy4(c, bytes, folded);
        bytes += folded;
        left -= folded;
    }
#endif
    return ~SliceBy8(c, bytes, left);
}
