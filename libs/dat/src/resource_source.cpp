#include "vantrel/dat/resource_source.hpp"

namespace vantrel::dat {

void InMemorySource::insert(std::string namespace_, std::uint32_t file_id, Bytes bytes) {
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
