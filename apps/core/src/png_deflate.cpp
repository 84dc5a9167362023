#include "png_deflate.hpp"

#include <algorithm>
#include <numeric>

namespace vantrel::app::png_detail {

namespace {

// The longest literal/length code: four codes and 7 pending bits fit the writer's 64-bit word.
constexpr unsigned max_litlen_bits = 14;
constexpr unsigned max_clen_bits = 7;
// Runs shorter than a word are never looked for; a run is the byte before repeated.
constexpr std::size_t word = 8;
constexpr std::size_t max_run = 258;

// Length symbols 257..285: the first length of each and its extra bits.
constexpr std::array<std::uint16_t, 29> length_base{3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                    31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<std::uint8_t, 29> length_extra{0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                    2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// The order in which the code-length code's lengths are sent.
constexpr std::array<std::uint8_t, 19> clen_order{16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// The length symbol (0..28 for 257..285) of a run of L = 3..258 bytes.
constexpr std::array<std::uint8_t, 259> make_length_symbols() {
  std::array<std::uint8_t, 259> s{};
  for (std::size_t l = 3; l <= max_run; ++l) {
    std::size_t k = 0;
    while (k + 1 < length_base.size() && length_base[k + 1] <= l) ++k;
    s[l] = static_cast<std::uint8_t>(k);
  }
  return s;
}
constexpr std::array<std::uint8_t, 259> length_symbol = make_length_symbols();

[[gnu::always_inline]] inline std::uint64_t load_le64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
  return v;
}

// The length of the run of `value` starting at row[i] (row[i..i+8) are known to hold it).
std::size_t run_end(const std::uint8_t* row, std::size_t i, std::size_t n, std::uint8_t value) {
  const std::uint64_t pattern = 0x0101010101010101ull * value;
  std::size_t j = i + word;
  while (j + word <= n) {
    const std::uint64_t diff = load_le64(row + j) ^ pattern;
    if (diff != 0) return j + static_cast<std::size_t>(std::countr_zero(diff) / 8);
    j += word;
  }
  while (j < n && row[j] == value) ++j;
  return j;
}

std::uint32_t reverse_bits(std::uint32_t code, unsigned n) {
  std::uint32_t r = 0;
  for (unsigned i = 0; i < n; ++i) r |= ((code >> i) & 1u) << (n - 1 - i);
  return r;
}

// Huffman code lengths of at most max_bits for the symbols' counts (0 for a count of 0): an
// optimal code by the two-queue method, then deepened levels folded up (the adjustment of the
// JPEG standard's Annex K.3, which keeps the code complete), lengths handed out by frequency.
// A single used symbol gets a one-bit code beside an unused one, so the code stays complete.
void code_lengths(const std::uint64_t* counts, std::size_t n, unsigned max_bits, std::uint8_t* lengths) {
  std::fill(lengths, lengths + n, std::uint8_t{0});
  std::vector<std::uint32_t> order;
  for (std::uint32_t s = 0; s < n; ++s) {
    if (counts[s] != 0) order.push_back(s);
  }
  if (order.empty()) return;
  if (order.size() == 1) {
    lengths[order[0]] = 1;
    lengths[order[0] == 0 ? 1 : 0] = 1;
    return;
  }
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return counts[a] < counts[b]; });
  const std::size_t m = order.size();
  std::vector<std::uint64_t> weight(2 * m - 1);
  std::vector<std::uint32_t> parent(2 * m - 1, 0);
  for (std::size_t i = 0; i < m; ++i) weight[i] = counts[order[i]];
  std::size_t leaf = 0;
  std::size_t node = m;
  for (std::size_t next = m; next < 2 * m - 1; ++next) {
    const auto pick = [&] {
      if (leaf < m && (node >= next || weight[leaf] <= weight[node])) return leaf++;
      return node++;
    };
    const std::size_t x = pick();
    const std::size_t y = pick();
    weight[next] = weight[x] + weight[y];
    parent[x] = parent[y] = static_cast<std::uint32_t>(next);
  }
  std::vector<std::uint32_t> depth(2 * m - 1, 0);
  for (std::size_t i = 2 * m - 1; i-- > 1;) depth[i - 1] = depth[parent[i - 1]] + 1;
  const std::uint32_t deepest = *std::max_element(depth.begin(), depth.begin() + static_cast<std::ptrdiff_t>(m));
  std::vector<std::uint32_t> per_length(std::max<std::size_t>(deepest, max_bits) + 1, 0);
  for (std::size_t i = 0; i < m; ++i) ++per_length[depth[i]];
  for (std::size_t i = deepest; i > max_bits; --i) {
    while (per_length[i] > 0) {
      std::size_t j = i - 2;
      while (per_length[j] == 0) --j;
      per_length[i] -= 2;
      per_length[i - 1] += 1;
      per_length[j + 1] += 2;
      per_length[j] -= 1;
    }
  }
  std::size_t k = m;  // most frequent last in order: shortest codes first
  for (unsigned len = 1; len <= max_bits; ++len) {
    for (std::uint32_t c = per_length[len]; c > 0; --c) lengths[order[--k]] = static_cast<std::uint8_t>(len);
  }
}

// Canonical codes of the given lengths, bit-reversed for writing.
void canonical_codes(const std::uint8_t* lengths, std::size_t n, std::uint32_t* codes) {
  std::array<std::uint32_t, 16> per_length{};
  for (std::size_t s = 0; s < n; ++s) ++per_length[lengths[s]];
  per_length[0] = 0;
  std::array<std::uint32_t, 16> next{};
  std::uint32_t code = 0;
  for (unsigned bits = 1; bits < 16; ++bits) {
    code = (code + per_length[bits - 1]) << 1;
    next[bits] = code;
  }
  for (std::size_t s = 0; s < n; ++s) {
    codes[s] = lengths[s] != 0 ? reverse_bits(next[lengths[s]]++, lengths[s]) : 0;
  }
}

// The code lengths as code-length symbols: 16 repeats the previous length 3-6 times (2 extra
// bits), 17 writes 3-10 zeros (3 bits), 18 writes 11-138 zeros (7 bits).
std::vector<std::uint16_t> length_tokens(const std::uint8_t* lengths, std::size_t n) {
  std::vector<std::uint16_t> out;
  const auto token = [&](unsigned symbol, unsigned extra) { out.push_back(static_cast<std::uint16_t>(symbol | extra << 8)); };
  for (std::size_t i = 0; i < n;) {
    const std::uint8_t v = lengths[i];
    std::size_t run = 1;
    while (i + run < n && lengths[i + run] == v) ++run;
    i += run;
    if (v == 0) {
      for (; run >= 11; run -= std::min<std::size_t>(run, 138)) token(18, static_cast<unsigned>(std::min<std::size_t>(run, 138) - 11));
      if (run >= 3) token(17, static_cast<unsigned>(run - 3)), run = 0;
    } else {
      token(v, 0);
      --run;
      for (; run >= 3; run -= std::min<std::size_t>(run, 6)) token(16, static_cast<unsigned>(std::min<std::size_t>(run, 6) - 3));
    }
    for (; run > 0; --run) token(v, 0);
  }
  return out;
}

constexpr unsigned clen_extra_bits(unsigned symbol) { return symbol == 16 ? 2 : symbol == 17 ? 3 : symbol == 18 ? 7 : 0; }

// How many code-length code lengths are sent: trailing zeros in send order are left out, at
// least 4 are sent.
unsigned clen_sent(const std::array<std::uint8_t, 19>& lengths) {
  unsigned sent = 19;
  while (sent > 4 && lengths[clen_order[sent - 1]] == 0) --sent;
  return sent;
}

// The bits of the symbols counted, under the given literal/length and distance-1 code lengths.
std::uint64_t body_bits(const SymbolCounts& counts, const std::uint8_t* lengths, unsigned distance_bits) {
  std::uint64_t bits = 0;
  for (int s = 0; s < litlen_symbols; ++s) {
    bits += counts.litlen[s] * lengths[s];
    if (s > end_of_block) bits += counts.litlen[s] * (length_extra[s - 257] + distance_bits);
  }
  return bits;
}

}  // namespace

void BitWriter::grow(std::size_t n) {
  out_.resize(std::max(out_.size() * 2, at_ + n));
}

void count_row(SymbolCounts& counts, std::uint8_t filter, const std::uint8_t* row, std::size_t n) {
  auto& c = counts.litlen;
  ++c[filter];
  std::size_t i = 0;
  while (i + word <= n) {
    const std::uint8_t before = i == 0 ? filter : row[i - 1];
    if (load_le64(row + i) == 0x0101010101010101ull * before) {
      std::size_t left = run_end(row, i, n, before) - i;
      i += left;
      for (; left >= max_run; left -= max_run) ++c[257 + length_symbol[max_run]];
      if (left >= 3) {
        ++c[257 + length_symbol[left]];
      } else {
        c[before] += left;
      }
      continue;
    }
    for (std::size_t k = 0; k < word; ++k) ++c[row[i + k]];
    i += word;
  }
  for (; i < n; ++i) ++c[row[i]];
}

BlockPlan plan_block(const SymbolCounts& counts) {
  // Every symbol may occur in rows the counts did not see: each counts at least once.
  SymbolCounts all = counts;
  for (auto& c : all.litlen) c = std::max<std::uint64_t>(c, 1);
  all.litlen[end_of_block] = 1;

  BlockPlan fixed;
  fixed.type = BlockType::Fixed;
  for (int s = 0; s < 288; ++s) fixed.litlen_lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
  std::fill(fixed.dist_lengths.begin(), fixed.dist_lengths.end(), std::uint8_t{5});
  fixed.estimated_bits = 3 + body_bits(counts, fixed.litlen_lengths.data(), 5);

  BlockPlan dynamic;
  dynamic.type = BlockType::Dynamic;
  code_lengths(all.litlen.data(), litlen_symbols, max_litlen_bits, dynamic.litlen_lengths.data());
  // Two distance codes of one bit (distance 1 and an unused one): a complete code.
  dynamic.dist_lengths[0] = dynamic.dist_lengths[1] = 1;
  std::array<std::uint8_t, litlen_symbols + 2> sent{};
  std::copy_n(dynamic.litlen_lengths.begin(), litlen_symbols, sent.begin());
  sent[litlen_symbols] = sent[litlen_symbols + 1] = 1;
  dynamic.length_tokens = length_tokens(sent.data(), sent.size());
  std::array<std::uint64_t, 19> clen_counts{};
  for (const std::uint16_t t : dynamic.length_tokens) ++clen_counts[t & 0xFF];
  code_lengths(clen_counts.data(), clen_counts.size(), max_clen_bits, dynamic.clen_lengths.data());
  std::uint64_t header = 3 + 5 + 5 + 4 + 3 * clen_sent(dynamic.clen_lengths);
  for (const std::uint16_t t : dynamic.length_tokens) {
    header += dynamic.clen_lengths[t & 0xFF] + clen_extra_bits(t & 0xFF);
  }
  dynamic.estimated_bits = header + body_bits(counts, dynamic.litlen_lengths.data(), 1);
  return dynamic.estimated_bits < fixed.estimated_bits ? dynamic : fixed;
}

BlockCode start_block(BitWriter& w, const BlockPlan& plan, bool final) {
  w.reserve(1024);
  w.put(final ? 1u : 0u, 1);
  w.put(static_cast<unsigned>(plan.type), 2);
  if (plan.type == BlockType::Dynamic) {
    const unsigned sent = clen_sent(plan.clen_lengths);
    w.put(litlen_symbols - 257, 5);
    w.put(2 - 1, 5);
    w.put(sent - 4, 4);
    w.flush();
    for (unsigned i = 0; i < sent; ++i) {
      w.put(plan.clen_lengths[clen_order[i]], 3);
      w.flush();
    }
    std::array<std::uint32_t, 19> clen_codes{};
    canonical_codes(plan.clen_lengths.data(), clen_codes.size(), clen_codes.data());
    for (const std::uint16_t t : plan.length_tokens) {
      const unsigned symbol = t & 0xFF;
      w.put(clen_codes[symbol], plan.clen_lengths[symbol]);
      w.put(t >> 8, clen_extra_bits(symbol));
      w.flush();
    }
  }
  w.flush();

  std::array<std::uint32_t, 288> litlen{};
  canonical_codes(plan.litlen_lengths.data(), litlen.size(), litlen.data());
  std::array<std::uint32_t, 30> dist{};
  canonical_codes(plan.dist_lengths.data(), dist.size(), dist.data());
  BlockCode code;
  for (int s = 0; s < 256; ++s) code.literal[s] = litlen[s] | std::uint32_t{plan.litlen_lengths[s]} << 16;
  code.end = litlen[end_of_block] | std::uint32_t{plan.litlen_lengths[end_of_block]} << 16;
  for (std::size_t l = 3; l <= max_run; ++l) {
    const unsigned k = length_symbol[l];
    const unsigned len_bits = plan.litlen_lengths[257 + k];
    const unsigned extra = length_extra[k];
    const std::uint64_t bits = litlen[257 + k] | std::uint64_t{l - length_base[k]} << len_bits |
                               std::uint64_t{dist[0]} << (len_bits + extra);
    code.run[l] = bits | std::uint64_t{len_bits + extra + plan.dist_lengths[0]} << 32;
  }
  return code;
}

namespace {

[[gnu::always_inline]] inline void put_literals4(BitWriter& w, const BlockCode& code, const std::uint8_t* p) {
  const std::uint32_t e0 = code.literal[p[0]];
  const std::uint32_t e1 = code.literal[p[1]];
  const std::uint32_t e2 = code.literal[p[2]];
  const std::uint32_t e3 = code.literal[p[3]];
  const unsigned n0 = e0 >> 16;
  const unsigned n01 = n0 + (e1 >> 16);
  const unsigned n012 = n01 + (e2 >> 16);
  const std::uint64_t v = (e0 & 0xFFFF) | std::uint64_t{e1 & 0xFFFF} << n0 | std::uint64_t{e2 & 0xFFFF} << n01 |
                          std::uint64_t{e3 & 0xFFFF} << n012;
  w.put(v, n012 + (e3 >> 16));
  w.flush();
}

// `count` literals of one byte value.
void put_repeated(BitWriter& w, const BlockCode& code, std::uint8_t value, std::size_t count) {
  const std::uint32_t e = code.literal[value];
  for (; count > 0; --count) {
    w.put(e & 0xFFFF, e >> 16);
    w.flush();
  }
}

void put_run(BitWriter& w, const BlockCode& code, std::size_t length) {
  const std::uint64_t e = code.run[length];
  w.put(e & 0xFFFFFFFFu, static_cast<unsigned>(e >> 32));
  w.flush();
}

// A run of `length` bytes equal to the byte before it: as runs of at most 258 where that is
// shorter than the literals.
void put_repeats(BitWriter& w, const BlockCode& code, std::uint8_t value, std::size_t length) {
  const std::uint64_t literal_bits = code.literal[value] >> 16;
  const std::size_t whole = length / max_run;
  const std::size_t rest = length % max_run;
  const auto run_bits = [&](std::size_t l) { return code.run[l] >> 32; };
  const std::uint64_t rest_bits = rest >= 3 ? std::min(run_bits(rest), rest * literal_bits) : rest * literal_bits;
  if (whole * run_bits(max_run) + rest_bits >= length * literal_bits) {
    put_repeated(w, code, value, length);
    return;
  }
  for (std::size_t k = 0; k < whole; ++k) put_run(w, code, max_run);
  if (rest >= 3 && run_bits(rest) < rest * literal_bits) {
    put_run(w, code, rest);
  } else {
    put_repeated(w, code, value, rest);
  }
}

}  // namespace

void encode_row(BitWriter& w, const BlockCode& code, std::uint8_t filter, const std::uint8_t* row, std::size_t n) {
  // At most 14 bits a byte, whatever is chosen.
  w.reserve(2 * n + 16);
  put_repeated(w, code, filter, 1);
  std::size_t i = 0;
  while (i + word <= n) {
    const std::uint8_t before = i == 0 ? filter : row[i - 1];
    if (load_le64(row + i) == 0x0101010101010101ull * before) {
      const std::size_t end = run_end(row, i, n, before);
      put_repeats(w, code, before, end - i);
      i = end;
      continue;
    }
    put_literals4(w, code, row + i);
    put_literals4(w, code, row + i + 4);
    i += word;
  }
  for (; i < n; ++i) put_repeated(w, code, row[i], 1);
}

void end_block(BitWriter& w, const BlockCode& code) {
  w.reserve(16);
  w.put(code.end & 0xFFFF, code.end >> 16);
  w.flush();
}

void StoredBlocks::add(const std::uint8_t* p, std::size_t n) {
  while (n > 0) {
    if (room_ == 0) {
      room_ = static_cast<std::size_t>(std::min<std::uint64_t>(left_, 0xFFFF));
      w_.reserve(16);
      w_.put(final_ && room_ == left_ ? 1u : 0u, 1);
      w_.put(0, 2);
      w_.align();
      const auto len = static_cast<std::uint32_t>(room_);
      w_.put(len | (~len & 0xFFFFu) << 16, 32);
      w_.flush();
    }
    const std::size_t take = std::min(room_, n);
    w_.put_bytes(p, take);
    p += take;
    n -= take;
    room_ -= take;
    left_ -= take;
  }
}

}  // namespace vantrel::app::png_detail
