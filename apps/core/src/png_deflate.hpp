#pragma once
// Deflate (RFC 1951) for filtered PNG rows, built for speed: no match search, only literals and
// runs of the byte before (distance 1), which is what is left of smooth images after a row
// filter. A block's Huffman code comes from the symbol counts of a sample of its rows. Internal
// to the PNG writer.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace vantrel::app::png_detail {

// Appends bits, least significant first as deflate packs them, to a byte list that it grows.
class BitWriter {
 public:
  // Writes into out from byte `at` on; out's size is only room and is cut to size by finish().
  BitWriter(std::vector<std::uint8_t>& out, std::size_t at) : out_(out), at_(at) {}

  // Room for n more bytes of output.
  void reserve(std::size_t n) {
    if (out_.size() - at_ < n + 16) grow(n + 16);
  }
  // Adds the low n bits of v (the bits above n must be 0); at most 63 bits may be pending, so
  // flush() at least every 56 bits.
  [[gnu::always_inline]] void put(std::uint64_t v, unsigned n) {
    pending_ |= v << count_;
    count_ += n;
  }
  // Writes out the whole bytes pending; fewer than 8 bits stay. Stores a whole word, so reserve()
  // must have left room.
  [[gnu::always_inline]] void flush() {
    std::uint8_t* p = out_.data() + at_;
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(p, &pending_, 8);
    } else {
      for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(pending_ >> (8 * i));
    }
    at_ += count_ >> 3;
    pending_ >>= count_ & ~7u;
    count_ &= 7;
  }
  // Pads the pending bits with zeros to a whole byte and writes them.
  void align() {
    count_ = (count_ + 7) & ~7u;
    flush();
  }
  // Copies bytes after align().
  void put_bytes(const std::uint8_t* p, std::size_t n) {
    reserve(n);
    std::memcpy(out_.data() + at_, p, n);
    at_ += n;
  }
  // The bytes written so far, counting a partly filled last byte.
  [[nodiscard]] std::size_t size() const noexcept { return at_ + (count_ + 7) / 8; }

  struct Mark {
    std::size_t at;
    std::uint64_t pending;
    unsigned count;
  };
  [[nodiscard]] Mark mark() const noexcept { return {at_, pending_, count_}; }
  // Forgets everything written since m.
  void rewind(const Mark& m) noexcept {
    at_ = m.at;
    pending_ = m.pending;
    count_ = m.count;
  }
  // Pads to a whole byte and cuts the list to what was written.
  void finish() {
    align();
    out_.resize(at_);
  }

 private:
  void grow(std::size_t n);

  std::vector<std::uint8_t>& out_;
  std::size_t at_;
  std::uint64_t pending_ = 0;
  unsigned count_ = 0;
};

// Literal/length symbols used: the 256 byte values, end of block, and the 29 length symbols.
inline constexpr int litlen_symbols = 286;
inline constexpr int end_of_block = 256;

// Symbol counts of (part of) a block, as the coder would emit them.
struct SymbolCounts {
  std::array<std::uint64_t, litlen_symbols> litlen{};
};

// Counts the symbols of one filtered row (its filter-type byte first).
void count_row(SymbolCounts& counts, std::uint8_t filter, const std::uint8_t* row, std::size_t n);

enum class BlockType : std::uint8_t { Stored = 0, Fixed = 1, Dynamic = 2 };

// The Huffman code of one compressed block and its header.
struct BlockPlan {
  BlockType type = BlockType::Fixed;
  std::array<std::uint8_t, 288> litlen_lengths{};
  std::array<std::uint8_t, 30> dist_lengths{};
  // Dynamic blocks: the code lengths as code-length symbols (symbol | extra value << 8), and the
  // code-length code.
  std::vector<std::uint16_t> length_tokens;
  std::array<std::uint8_t, 19> clen_lengths{};
  // The block's size in bits when the counts are right, header included.
  std::uint64_t estimated_bits = 0;
};

// The smaller of a fixed-code and a dynamic-code block for symbols counted as in `counts` (every
// symbol gets a code, counted or not, so that any row can be coded).
[[nodiscard]] BlockPlan plan_block(const SymbolCounts& counts);

// A block's codes, bit-reversed for writing.
struct BlockCode {
  std::array<std::uint32_t, 256> literal{};  // code | bit count << 16
  std::array<std::uint64_t, 259> run{};      // L = 3..258 bytes at distance 1: length code, extra bits and
                                             // distance code as one string of bits | bit count << 32
  std::uint32_t end = 0;                     // code | bit count << 16
};

// Writes the block's header (BFINAL, BTYPE, the dynamic code) and returns its codes.
[[nodiscard]] BlockCode start_block(BitWriter& w, const BlockPlan& plan, bool final);

// Codes one filtered row (filter-type byte first) as literals and runs; reserves its own room.
void encode_row(BitWriter& w, const BlockCode& code, std::uint8_t filter, const std::uint8_t* row, std::size_t n);

// Writes the end-of-block symbol.
void end_block(BitWriter& w, const BlockCode& code);

// Stored (uncompressed) blocks of `total` bytes handed in pieces, cut at 65,535 bytes; the last
// carries BFINAL when `final` is set.
class StoredBlocks {
 public:
  StoredBlocks(BitWriter& w, std::uint64_t total, bool final) : w_(w), left_(total), final_(final) {}
  void add(const std::uint8_t* p, std::size_t n);

 private:
  BitWriter& w_;
  std::uint64_t left_;        // bytes still to come
  std::size_t room_ = 0;      // bytes still to come in the open block
  bool final_;
};

}  // namespace vantrel::app::png_detail
