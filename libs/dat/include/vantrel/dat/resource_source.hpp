#pragma once
// Where record bytes come from. The library owns no archive files: the caller hands it a
// ResourceSource, and every record is fetched whole by (namespace, DID).

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vantrel/dat/error.hpp"

namespace vantrel::dat {

// The one archive namespace the library asks for.
inline constexpr std::string_view portal_namespace = "eor/portal";

// The key of one record request. The namespace is borrowed: the source must not retain it.
struct FileKey {
  std::string_view namespace_;
  std::uint32_t file_id = 0;
};

// A DID's top byte names the record type.
enum class DidType : std::uint8_t {
  GfxObj = 0x01,
  SetupModel = 0x02,
  Animation = 0x03,
  Palette = 0x04,
  SurfaceTexture = 0x05,
  Texture = 0x06,
  Surface = 0x08,
  MotionTable = 0x09,
};

inline constexpr std::uint32_t did_type_mask = 0xFF000000;

// True when the DID's top byte is that of type t; the low 24 bits are never range-tested.
[[nodiscard]] constexpr bool is_did_type(std::uint32_t did, DidType t) noexcept {
  return (did & did_type_mask) == (static_cast<std::uint32_t>(t) << 24);
}

using Bytes = std::vector<std::uint8_t>;

class ResourceSource {
 public:
  virtual ~ResourceSource() = default;
  // The record's complete bytes as a fresh list, or NotFound carrying key.file_id when the
  // source does not hold it (or another DatError). May be called concurrently when the source
  // says so.
  [[nodiscard]] virtual std::expected<Bytes, DatError> get_file_by_key(const FileKey& key) const = 0;
};

// Fetches a record under "eor/portal".
[[nodiscard]] inline std::expected<Bytes, DatError> fetch_portal(const ResourceSource& source,
                                                                 std::uint32_t did) {
  return source.get_file_by_key(FileKey{portal_namespace, did});
}

// A map from (namespace, file id) to bytes. Reads are safe from several threads at once; inserts
// are not (fill it first, then share it).
class InMemorySource final : public ResourceSource {
 public:
  void insert(std::string namespace_, std::uint32_t file_id, Bytes bytes);
  // Inserts under "eor/portal".
  void insert(std::uint32_t file_id, Bytes bytes) {
    insert(std::string(portal_namespace), file_id, std::move(bytes));
  }
  bool erase(std::string_view namespace_, std::uint32_t file_id);
  [[nodiscard]] std::size_t size() const noexcept { return files_.size(); }
  // Every key held, in (namespace, id) order.
  [[nodiscard]] std::vector<std::pair<std::string, std::uint32_t>> keys() const;

  [[nodiscard]] std::expected<Bytes, DatError> get_file_by_key(const FileKey& key) const override;

 private:
  std::map<std::pair<std::string, std::uint32_t>, Bytes> files_;
};

}  // namespace vantrel::dat
