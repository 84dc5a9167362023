// The wide DXT kernels for AVX2 and AVX-512: dxt_simd_body.inc compiled twice, each time inside a
// region whose functions target one instruction set, over a small wrapper of that set's
// intrinsics. Nothing here runs unless active_simd_level() allows it.
#include "dxt_kernels.hpp"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// Set only for x86-64 builds by GCC or Clang. Elsewhere it stays undefined, the #if
// VANTREL_DXT_SIMD below reads it as 0, and only the stubs that return 0 are compiled.
#define VANTREL_DXT_SIMD 1
// GCC 12's AVX-512 intrinsics start some results from _mm512_undefined_*(), which its
// uninitialised-use analysis reports at -O2 and above; nothing here reads an undefined value.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#endif

#include <array>
#include <cstdint>

namespace vantrel::dat::dxt_kernels {

#if VANTREL_DXT_SIMD

namespace {

// Truncating divisions as multiplies: x / 3 = (x * 0xAAAB) >> 17, x / 7 = (x * 9363) >> 16 and
// x / 5 = (x * 13108) >> 16, checked for every value the decoders divide.
constexpr std::uint32_t div3_multiplier = 0xAAAB;
constexpr std::uint32_t div7_multiplier = 9363;
constexpr std::uint32_t div5_multiplier = 13108;
// Proves by brute force at compile time that a multiply and shift equals truncating division for
// every x from 0 to max. Example: x = 765 gives 765 * 0xAAAB = 33423615, and 33423615 >> 17 = 255
// = 765 / 3. That is the largest product checked, far below 2^32, so the uint32 arithmetic cannot
// wrap.
constexpr bool divides_exactly(std::uint32_t divisor, std::uint32_t multiplier, unsigned shift, std::uint32_t max) {
  for (std::uint32_t x = 0; x <= max; ++x) {
    if ((x * multiplier) >> shift != x / divisor) return false;
  }
  return true;
}
// Each assert runs the loop during compilation. A multiplier or shift that is wrong for any value
// up to the bound therefore fails the build instead of decoding wrong values.
static_assert(divides_exactly(3, div3_multiplier, 17, 3 * 255));  // (2 e0 + e1), (e0 + 2 e1)
static_assert(divides_exactly(7, div7_multiplier, 16, 7 * 255));  // DXT5 sevenths
static_assert(divides_exactly(5, div5_multiplier, 16, 5 * 255));  // DXT5 fifths

// Per-lane constants (one 128-bit lane, repeated in every lane).
using Lane8 = std::array<std::uint8_t, 16>;
using Lane16 = std::array<std::int16_t, 8>;
using Lane32 = std::array<std::int32_t, 4>;
constexpr std::uint8_t z = 0x80;  // a byte shuffle index that yields 0

// Byte shuffle masks. Every 16-bit word takes byte 0 (here) or byte 1 (next line) of its 128-bit
// lane as its low byte and 0 as its high byte, so each word holds that byte zero-extended, ready
// for 16-bit multiplies.
constexpr Lane8 alpha0_words{0, z, 0, z, 0, z, 0, z, 0, z, 0, z, 0, z, 0, z};
constexpr Lane8 alpha1_words{1, z, 1, z, 1, z, 1, z, 1, z, 1, z, 1, z, 1, z};
// Word i holds the weight of the first (a0) and second (a1) endpoint for 3-bit alpha index i in
// the seven-step mode, so index i is (a0 * w0 + a1 * w1) / 7. Index 0 gives 7 a0 / 7 = a0, index 1
// gives a1 and index 2 gives (6 a0 + a1) / 7. Each pair sums to 7, so a weighted sum is at most 7
// * 255, the bound checked for div7.
constexpr Lane16 sevenths_a0{7, 0, 6, 5, 4, 3, 2, 1};
constexpr Lane16 sevenths_a1{0, 7, 1, 2, 3, 4, 5, 6};
// The five-step mode weighs the endpoints of indices 0-5 in fifths the same way, while indices 6
// and 7 have zero weights. fifths_last holds 255 only in word 7, for index 7.
constexpr Lane16 fifths_a0{5, 0, 4, 3, 2, 1, 0, 0};
constexpr Lane16 fifths_a1{0, 5, 1, 2, 3, 4, 0, 0};
constexpr Lane16 fifths_last{0, 0, 0, 0, 0, 0, 0, 255};
// Bytes 2 + 3p / 8 and the next one for pixels p = 0-7 and 8-15; multipliers 2^(8 - 3p % 8).
constexpr Lane8 index_bytes_lo{2, 3, 2, 3, 2, 3, 3, 4, 3, 4, 3, 4, 4, 5, 4, 5};
constexpr Lane8 index_bytes_hi{5, 6, 5, 6, 5, 6, 6, 7, 6, 7, 6, 7, 7, 8, 7, 8};
// Word p multiplies that pixel's two-byte pair, and 2^(8 - 3p % 8) moves bit 3p % 8 of the pair up
// to bit 8. Example p = 1: 3p / 8 = 0 and 3p % 8 = 3, so the pair is bytes 2-3, the multiplier is
// 2^5 = 32, and bits 3-5 land in bits 8-10. Pixels p and p + 8 share a multiplier because 24 bits
// is a whole number of bytes.
constexpr Lane16 index_shift_mul{256, 32, 4, 128, 16, 2, 64, 8};
// Row r: the four 2-bit colour indices of byte r of the index word.
constexpr std::array<Lane32, 4> colour_shifts{{{0, 2, 4, 6}, {8, 10, 12, 14}, {16, 18, 20, 22}, {24, 26, 28, 30}}};
// Row r: alpha bytes 4r .. 4r + 3 into byte 3 of each pixel word, zeros elsewhere.
constexpr std::array<Lane8, 4> alpha_rows{{{z, z, z, 0, z, z, z, 1, z, z, z, 2, z, z, z, 3},
                                            {z, z, z, 4, z, z, z, 5, z, z, z, 6, z, z, z, 7},
                                            {z, z, z, 8, z, z, z, 9, z, z, z, 10, z, z, z, 11},
                                            {z, z, z, 12, z, z, z, 13, z, z, z, 14, z, z, z, 15}}};

}  // namespace

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,bmi2,fma"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,bmi2,fma")
#endif
#define VANTREL_SIMD_INLINE [[gnu::always_inline]] inline

namespace avx2 {
namespace {

// The operation set the included body is written against: the register type T, its count of
// 128-bit lanes and bytes, and one wrapper per operation, here on 256-bit registers. Shuffles,
// unpacks, packs and immediate shuffles act within each 128-bit lane, which is why the Lane
// constants are one lane long and get broadcast to every lane.
struct V {
  using T = __m256i;
  // lanes counts 128-bit lanes (2 here) and bytes is the register width (32).
  static constexpr std::size_t lanes = 2;
  static constexpr std::size_t bytes = 32;
  // Unaligned load and store: any address works, and each touches exactly 32 bytes.
  VANTREL_SIMD_INLINE static T load(const std::uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const T*>(p)); }
  VANTREL_SIMD_INLINE static void store(std::uint8_t* p, T v) { _mm256_storeu_si256(reinterpret_cast<T*>(p), v); }
  // Non-temporal store for the stream path. Unlike store, _mm256_stream_si256 needs p aligned to
  // 32 bytes, and its writes are ordered against other stores only after stream_fence.
  VANTREL_SIMD_INLINE static void stream(std::uint8_t* p, T v) { _mm256_stream_si256(reinterpret_cast<T*>(p), v); }
  // Loads the 16-byte constant once and copies it into both lanes, so a per-lane shuffle or
  // multiply sees the same table in each.
  VANTREL_SIMD_INLINE static T lane8(const Lane8& c) {
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c.data())));
  }
  VANTREL_SIMD_INLINE static T lane16(const Lane16& c) {
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c.data())));
  }
  VANTREL_SIMD_INLINE static T lane32(const Lane32& c) {
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c.data())));
  }
  VANTREL_SIMD_INLINE static T zero() { return _mm256_setzero_si256(); }
  VANTREL_SIMD_INLINE static T set8(std::int8_t v) { return _mm256_set1_epi8(v); }
  VANTREL_SIMD_INLINE static T set16(std::int16_t v) { return _mm256_set1_epi16(v); }
  VANTREL_SIMD_INLINE static T set32(std::int32_t v) { return _mm256_set1_epi32(v); }
  VANTREL_SIMD_INLINE static T and_(T a, T b) { return _mm256_and_si256(a, b); }
  VANTREL_SIMD_INLINE static T or_(T a, T b) { return _mm256_or_si256(a, b); }
  VANTREL_SIMD_INLINE static T add16(T a, T b) { return _mm256_add_epi16(a, b); }
  VANTREL_SIMD_INLINE static T mullo16(T a, T b) { return _mm256_mullo_epi16(a, b); }
  // Returns the high 16 bits of the unsigned 32-bit product. With div7_multiplier or
  // div5_multiplier this is the asserted >> 16 division; with 0xAAAB, a further srli16<1> gives
  // the >> 17 division by 3. All three multipliers fit an unsigned 16-bit word.
  VANTREL_SIMD_INLINE static T mulhi_u16(T a, T b) { return _mm256_mulhi_epu16(a, b); }
  // Multiplies signed words pairwise and adds adjacent products into dwords. For words (a0, a1)
  // times weights (w0, w1) it yields a0 * w0 + a1 * w1, the shape of the sevenths and fifths sums.
  VANTREL_SIMD_INLINE static T madd16(T a, T b) { return _mm256_madd_epi16(a, b); }
  // The shift count must be an immediate, hence the template parameter. A count of 16 or more (32
  // or more for dwords) gives 0.
  template <int n> VANTREL_SIMD_INLINE static T srli16(T a) { return _mm256_srli_epi16(a, n); }
  template <int n> VANTREL_SIMD_INLINE static T slli16(T a) { return _mm256_slli_epi16(a, n); }
  template <int n> VANTREL_SIMD_INLINE static T srli32(T a) { return _mm256_srli_epi32(a, n); }
  template <int n> VANTREL_SIMD_INLINE static T slli32(T a) { return _mm256_slli_epi32(a, n); }
  // Shifts each dword right by its own count. With a row of colour_shifts it brings the four 2-bit
  // colour indices of byte r of the index word to the bottom of four dwords; for example, row 1
  // shifts by 8, 10, 12 and 14 for pixels 4-7. Counts of 32 or more give 0.
  VANTREL_SIMD_INLINE static T srlv32(T a, T n) { return _mm256_srlv_epi32(a, n); }
  // The unpacks interleave the low or high halves of each 128-bit lane of a and b separately,
  // never across lanes.
  VANTREL_SIMD_INLINE static T unpacklo8(T a, T b) { return _mm256_unpacklo_epi8(a, b); }
  VANTREL_SIMD_INLINE static T unpacklo16(T a, T b) { return _mm256_unpacklo_epi16(a, b); }
  VANTREL_SIMD_INLINE static T unpackhi16(T a, T b) { return _mm256_unpackhi_epi16(a, b); }
  VANTREL_SIMD_INLINE static T unpacklo32(T a, T b) { return _mm256_unpacklo_epi32(a, b); }
  VANTREL_SIMD_INLINE static T unpackhi32(T a, T b) { return _mm256_unpackhi_epi32(a, b); }
  VANTREL_SIMD_INLINE static T unpacklo64(T a, T b) { return _mm256_unpacklo_epi64(a, b); }
  VANTREL_SIMD_INLINE static T unpackhi64(T a, T b) { return _mm256_unpackhi_epi64(a, b); }
  // Saturates signed words to 0-255. Within each lane, the eight bytes from a come before the
  // eight from b.
  VANTREL_SIMD_INLINE static T packus16(T a, T b) { return _mm256_packus_epi16(a, b); }
  // Byte table lookup within each lane. Index bytes 0-15 pick a byte of the same lane, and any
  // index with bit 7 set, like z, writes 0; alpha_rows uses this to place alpha bytes into byte 3
  // of each pixel dword.
  VANTREL_SIMD_INLINE static T shuffle8(T a, T idx) { return _mm256_shuffle_epi8(a, idx); }
  // k * 0x55 repeats k in all four 2-bit fields of the immediate; for example, k = 2 gives 0xAA.
  // Every dword of a lane then becomes that lane's dword k, so k must be 0-3.
  template <int k> VANTREL_SIMD_INLINE static T broadcast_dword(T a) { return _mm256_shuffle_epi32(a, k * 0x55); }
  // Dword table lookup within each lane: the low two bits of each idx dword choose one of the four
  // dwords in the same 128-bit lane of table.
  VANTREL_SIMD_INLINE static T permute_lanes(T table, T idx) {
    return _mm256_castps_si256(_mm256_permutevar_ps(_mm256_castsi256_ps(table), idx));
  }
  // (a > b) ? x : y per dword, resp. per word (signed compares).
  VANTREL_SIMD_INLINE static T select_gt32(T a, T b, T x, T y) { return _mm256_blendv_epi8(y, x, _mm256_cmpgt_epi32(a, b)); }
  // blendv selects by the top bit of each byte. The compare sets all bits of every word whose test
  // holds, so whole words are taken from x.
  VANTREL_SIMD_INLINE static T select_gt16(T a, T b, T x, T y) { return _mm256_blendv_epi8(y, x, _mm256_cmpgt_epi16(a, b)); }
  // Eight 8-byte blocks (0-3 in a, 4-7 in b) into endpoint and index words, block 2k + l at
  // dword k of lane l.
  VANTREL_SIMD_INLINE static void split_dxt1(T a, T b, T& e, T& indices) {
    // Result dword j is a[order[j]], which pulls each block's two dwords apart. So a = e0 i0 e1 i1
    // e2 i2 e3 i3 becomes e0 e2 i0 i2 in the low lane and e1 e3 i1 i3 in the high lane.
    const T order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    const T pa = _mm256_permutevar8x32_epi32(a, order);  // e0 e2 i0 i2 | e1 e3 i1 i3
    const T pb = _mm256_permutevar8x32_epi32(b, order);  // e4 e6 i4 i6 | e5 e7 i5 i7
    // Per lane, the low qwords of pa and pb form the endpoints and the high qwords the indices:
    // the low lane gets e0 e2 e4 e6 and the high lane e1 e3 e5 e7. So dword 1 of lane 0 is block 2
    // * 1 + 0 = 2.
    e = _mm256_unpacklo_epi64(pa, pb);
    indices = _mm256_unpackhi_epi64(pa, pb);
  }
};

#include "dxt_simd_body.inc"

}  // namespace
}  // namespace avx2

#undef VANTREL_SIMD_INLINE
#if defined(__clang__)
#pragma clang attribute pop
#pragma clang attribute push(__attribute__((target("avx512f,avx512bw,avx512vl,avx512dq,avx512cd,avx2,bmi2,fma"))), apply_to = function)
#else
#pragma GCC pop_options
#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx512vl,avx512dq,avx512cd,avx2,bmi2,fma")
#endif
#define VANTREL_SIMD_INLINE [[gnu::always_inline]] inline

namespace avx512 {
namespace {

// The same operation set on 512-bit registers with four 128-bit lanes, so one call covers twice
// the blocks of the AVX2 set. Compares produce mask registers rather than vector masks.
struct V {
  using T = __m512i;
  static constexpr std::size_t lanes = 4;
  static constexpr std::size_t bytes = 64;
  // Unaligned 64-byte load and store.
  VANTREL_SIMD_INLINE static T load(const std::uint8_t* p) { return _mm512_loadu_si512(p); }
  VANTREL_SIMD_INLINE static void store(std::uint8_t* p, T v) { _mm512_storeu_si512(p, v); }
  // Non-temporal store: p must be 64-byte aligned, and stream_fence orders it as it does the AVX2
  // one.
  VANTREL_SIMD_INLINE static void stream(std::uint8_t* p, T v) { _mm512_stream_si512(reinterpret_cast<T*>(p), v); }
  // Copies the 16-byte constant into all four lanes.
  VANTREL_SIMD_INLINE static T lane8(const Lane8& c) {
    return _mm512_broadcast_i32x4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c.data())));
  }
  VANTREL_SIMD_INLINE static T lane16(const Lane16& c) {
    return _mm512_broadcast_i32x4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c.data())));
  }
  VANTREL_SIMD_INLINE static T lane32(const Lane32& c) {
    return _mm512_broadcast_i32x4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c.data())));
  }
  VANTREL_SIMD_INLINE static T zero() { return _mm512_setzero_si512(); }
  VANTREL_SIMD_INLINE static T set8(std::int8_t v) { return _mm512_set1_epi8(v); }
  VANTREL_SIMD_INLINE static T set16(std::int16_t v) { return _mm512_set1_epi16(v); }
  VANTREL_SIMD_INLINE static T set32(std::int32_t v) { return _mm512_set1_epi32(v); }
  VANTREL_SIMD_INLINE static T and_(T a, T b) { return _mm512_and_si512(a, b); }
  VANTREL_SIMD_INLINE static T or_(T a, T b) { return _mm512_or_si512(a, b); }
  VANTREL_SIMD_INLINE static T add16(T a, T b) { return _mm512_add_epi16(a, b); }
  VANTREL_SIMD_INLINE static T mullo16(T a, T b) { return _mm512_mullo_epi16(a, b); }
  VANTREL_SIMD_INLINE static T mulhi_u16(T a, T b) { return _mm512_mulhi_epu16(a, b); }
  VANTREL_SIMD_INLINE static T madd16(T a, T b) { return _mm512_madd_epi16(a, b); }
  template <int n> VANTREL_SIMD_INLINE static T srli16(T a) { return _mm512_srli_epi16(a, n); }
  template <int n> VANTREL_SIMD_INLINE static T slli16(T a) { return _mm512_slli_epi16(a, n); }
  template <int n> VANTREL_SIMD_INLINE static T srli32(T a) { return _mm512_srli_epi32(a, n); }
  template <int n> VANTREL_SIMD_INLINE static T slli32(T a) { return _mm512_slli_epi32(a, n); }
  VANTREL_SIMD_INLINE static T srlv32(T a, T n) { return _mm512_srlv_epi32(a, n); }
  VANTREL_SIMD_INLINE static T unpacklo8(T a, T b) { return _mm512_unpacklo_epi8(a, b); }
  VANTREL_SIMD_INLINE static T unpacklo16(T a, T b) { return _mm512_unpacklo_epi16(a, b); }
  VANTREL_SIMD_INLINE static T unpackhi16(T a, T b) { return _mm512_unpackhi_epi16(a, b); }
  VANTREL_SIMD_INLINE static T unpacklo32(T a, T b) { return _mm512_unpacklo_epi32(a, b); }
  VANTREL_SIMD_INLINE static T unpackhi32(T a, T b) { return _mm512_unpackhi_epi32(a, b); }
  VANTREL_SIMD_INLINE static T unpacklo64(T a, T b) { return _mm512_unpacklo_epi64(a, b); }
  VANTREL_SIMD_INLINE static T unpackhi64(T a, T b) { return _mm512_unpackhi_epi64(a, b); }
  VANTREL_SIMD_INLINE static T packus16(T a, T b) { return _mm512_packus_epi16(a, b); }
  VANTREL_SIMD_INLINE static T shuffle8(T a, T idx) { return _mm512_shuffle_epi8(a, idx); }
  // As in AVX2, k * 0x55 repeats k in each 2-bit field. The cast is needed because this intrinsic
  // takes the _MM_PERM_ENUM type.
  template <int k> VANTREL_SIMD_INLINE static T broadcast_dword(T a) {
    return _mm512_shuffle_epi32(a, static_cast<_MM_PERM_ENUM>(k * 0x55));
  }
  // Dword lookup within each lane, as in AVX2: the low two bits of each idx dword pick from the
  // same lane of table.
  VANTREL_SIMD_INLINE static T permute_lanes(T table, T idx) {
    return _mm512_castps_si512(_mm512_permutevar_ps(_mm512_castsi512_ps(table), idx));
  }
  // The compare writes one mask bit per dword, and mask_blend takes x where the bit is set and y
  // elsewhere.
  VANTREL_SIMD_INLINE static T select_gt32(T a, T b, T x, T y) {
    return _mm512_mask_blend_epi32(_mm512_cmpgt_epi32_mask(a, b), y, x);
  }
  VANTREL_SIMD_INLINE static T select_gt16(T a, T b, T x, T y) {
    return _mm512_mask_blend_epi16(_mm512_cmpgt_epi16_mask(a, b), y, x);
  }
  // Sixteen 8-byte blocks (0-7 in a, 8-15 in b) into endpoint and index words, block 4k + l at
  // dword k of lane l: block j's words are dwords 2j and 2j + 1 of a, or of b (index + 16) for
  // j >= 8.
  VANTREL_SIMD_INLINE static void split_dxt1(T a, T b, T& e, T& indices) {
    // Bits 0-3 of each order entry pick a dword, and bit 4 picks b over a. Result dword m sits in
    // lane m / 4 at position k = m % 4. For example, m = 5 (lane 1, k = 1) reads entry 10, dword
    // 10 of a, the endpoint word of block 4 * 1 + 1 = 5; m = 2 reads entry 16, dword 0 of b, block
    // 8.
    const T order = _mm512_setr_epi32(0, 8, 16, 24, 2, 10, 18, 26, 4, 12, 20, 28, 6, 14, 22, 30);
    e = _mm512_permutex2var_epi32(a, order, b);
    // Adding 1 to every entry moves each pick to the odd dword of the same block, which is its
    // index word.
    indices = _mm512_permutex2var_epi32(a, _mm512_add_epi32(order, _mm512_set1_epi32(1)), b);
  }
};

#include "dxt_simd_body.inc"

}  // namespace
}  // namespace avx512

#undef VANTREL_SIMD_INLINE
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

// Exported entry points, one per format and instruction set, each forwarding to the kernel the
// included body defines in that namespace.
std::size_t dxt1_avx2(const std::uint8_t* src, std::size_t blocks, std::uint8_t* dst, std::size_t pitch, bool stream) {
  return avx2::dxt1(src, blocks, dst, pitch, stream);
}
std::size_t dxt3_avx2(const std::uint8_t* src, std::size_t blocks, std::uint8_t* dst, std::size_t pitch, bool stream) {
  return avx2::dxt3(src, blocks, dst, pitch, stream);
}
std::size_t dxt5_avx2(const std::uint8_t* src, std::size_t blocks, std::uint8_t* dst, std::size_t pitch, bool stream) {
  return avx2::dxt5(src, blocks, dst, pitch, stream);
}
std::size_t dxt1_avx512(const std::uint8_t* src, std::size_t blocks, std::uint8_t* dst, std::size_t pitch, bool stream) {
  return avx512::dxt1(src, blocks, dst, pitch, stream);
}
std::size_t dxt3_avx512(const std::uint8_t* src, std::size_t blocks, std::uint8_t* dst, std::size_t pitch, bool stream) {
  return avx512::dxt3(src, blocks, dst, pitch, stream);
}
std::size_t dxt5_avx512(const std::uint8_t* src, std::size_t blocks, std::uint8_t* dst, std::size_t pitch, bool stream) {
  return avx512::dxt5(src, blocks, dst, pitch, stream);
}

// _mm_sfence orders the earlier non-temporal stores made with stream = true before any later
// store. It is therefore needed after a streamed decode and before the output is used elsewhere.
void stream_fence() { _mm_sfence(); }

#else  // no wide kernels in this build: the caller decodes every block

// This build makes no streamed stores, so there is nothing to order.
void stream_fence() {}

// Each stub ignores its inputs, touches neither src nor dst, and reports 0 blocks decoded.
std::size_t dxt1_avx2(const std::uint8_t*, std::size_t, std::uint8_t*, std::size_t, bool) { return 0; }
std::size_t dxt3_avx2(const std::uint8_t*, std::size_t, std::uint8_t*, std::size_t, bool) { return 0; }
std::size_t dxt5_avx2(const std::uint8_t*, std::size_t, std::uint8_t*, std::size_t, bool) { return 0; }
std::size_t dxt1_avx512(const std::uint8_t*, std::size_t, std::uint8_t*, std::size_t, bool) { return 0; }
std::size_t dxt3_avx512(const std::uint8_t*, std::size_t, std::uint8_t*, std::size_t, bool) { return 0; }
std::size_t dxt5_avx512(const std::uint8_t*, std::size_t, std::uint8_t*, std::size_t, bool) { return 0; }

#endif

}  // namespace vantrel::dat::dxt_kernels
