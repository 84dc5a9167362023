/*
 * Serves file records by key. InMemorySource holds them in a map keyed by namespace and id.
 * FetchBudget wraps another source and caps the total bytes it hands out. A single atomic served
 * counter and a sticky exceeded flag are shared across calls, so once any fetch is refused every
 * later one is refused too.
 */
#include "vantrel/dat/resource_source.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace vantrel::dat {

// The default reports the size as unknown, so FetchBudget skips its up-front check and counts the
// bytes only after reading them.
std::optional<std::uint64_t> ResourceSource::record_size(const FileKey&) const { return std::nullopt; }

bool FetchBudget::take(std::uint64_t size) const noexcept {
  std::uint64_t served = served_.load(std::memory_order_relaxed);
  do {
    // Compared as a subtraction so that served + size cannot overflow: with max 100 and 60 served,
    // a size of 50 exceeds the 40 left and is refused.
    if (exceeded() || size > max_bytes_ - served) {
      exceeded_.store(true, std::memory_order_relaxed);
      return false;
    }
  } while (!served_.compare_exchange_weak(served, served + size, std::memory_order_relaxed));
  return true;
}

DatError FetchBudget::refusal() const {
  return DatError::Other{fmt::format("fetch budget of {} bytes spent", max_bytes_)};
}

std::expected<Bytes, DatError> FetchBudget::get_file_by_key(const FileKey& key) const {
  if (exceeded()) return std::unexpected(refusal());
  // A size known up front is checked before the record is read; the bytes are counted as read.
  if (const auto size = inner_.record_size(key);
      size && *size > max_bytes_ - std::min(max_bytes_, served_bytes())) {
    exceeded_.store(true, std::memory_order_relaxed);
    return std::unexpected(refusal());
  }
  auto bytes = inner_.get_file_by_key(key);
  // A source error passes through without spending any budget.
  if (bytes && !take(bytes->size())) return std::unexpected(refusal());
  return bytes;
}

std::optional<std::uint64_t> FetchBudget::record_size(const FileKey& key) const { return inner_.record_size(key); }

void InMemorySource::insert(std::string namespace_, std::uint32_t file_id, Bytes bytes) {
  // Inserting an existing key replaces its bytes.
  files_.insert_or_assign({std::move(namespace_), file_id}, std::move(bytes));
}

bool InMemorySource::erase(std::string_view namespace_, std::uint32_t file_id) {
  auto it = files_.find(std::pair<std::string, std::uint32_t>{std::string(namespace_), file_id});
  if (it == files_.end()) return false;
  files_.erase(it);
  return true;
}

std::vector<std::pair<std::string, std::uint32_t>> InMemorySource::keys() const {
  std::vector<std::pair<std::string, std::uint32_t>> out;
  out.reserve(files_.size());
  for (const auto& [key, bytes] : files_) out.push_back(key);
  return out;
}

std::expected<Bytes, DatError> InMemorySource::get_file_by_key(const FileKey& key) const {
  // Namespaces compare byte for byte; the same id under another namespace is a miss.
  auto it = files_.find(std::pair<std::string, std::uint32_t>{std::string(key.namespace_), key.file_id});
  if (it == files_.end()) {
    return std::unexpected(DatError::NotFound{key.file_id});
  }
  return it->second;
}

}  // namespace vantrel::dat
