/*
 * Writes a span into a ByteBuffer at its position, overwriting existing bytes and appending the
 * rest, then advances the position.
 */
#include "vantrel/dat/byte_cursor.hpp"

#include <algorithm>

namespace vantrel::dat {

void ByteBuffer::write_bytes(std::span<const std::uint8_t> data) {
  if (pos_ == bytes_.size()) {  // the common case: appending
    bytes_.insert(bytes_.end(), data.begin(), data.end());
  } else {
    if (pos_ > bytes_.size()) bytes_.resize(pos_, 0);  // zero-fill the gap
    // For example, writing 4 bytes at position 8 of a 10-byte buffer overwrites 2 bytes and
    // appends 2.
    const std::size_t overlap = std::min(data.size(), bytes_.size() - pos_);
    std::copy_n(data.begin(), overlap, bytes_.begin() + static_cast<std::ptrdiff_t>(pos_));
    bytes_.insert(bytes_.end(), data.begin() + static_cast<std::ptrdiff_t>(overlap), data.end());
  }
  pos_ += data.size();
}

}  // namespace vantrel::dat
