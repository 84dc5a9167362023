#pragma once
// Where record bytes come from. The library owns no archive files: the caller hands it a
// ResourceSource, and every record is fetched whole by (namespace, DID).

#include <atomic>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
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
  // The size of the record's bytes when the source can tell it without reading them (a file's
  // size); nullopt when it cannot or does not hold the record. Sources that can answer let a
  // FetchBudget refuse a record too large for it before its bytes are read.
  [[nodiscard]] virtual std::optional<std::uint64_t> record_size(const FileKey& key) const;
};

// One operation's view of a source: it serves records until their bytes add up to max_bytes.
// A record that would pass that total is refused (before it is read when the source tells its
// size), and so is every request after it, with DatError::Other "fetch budget of N bytes spent";
// exceeded() then says so, and the caller reports the operation as too costly rather than trust a
// result that the missing records may have changed. A record, however small, that a small
// record names thousands of times thus costs at most max_bytes of reading per operation. Safe for
// concurrent requests when the source is.
class FetchBudget final : public ResourceSource {
 public:
  FetchBudget(const ResourceSource& inner, std::uint64_t max_bytes) noexcept : inner_(inner), max_bytes_(max_bytes) {}

  [[nodiscard]] std::expected<Bytes, DatError> get_file_by_key(const FileKey& key) const override;
  [[nodiscard]] std::optional<std::uint64_t> record_size(const FileKey& key) const override;

  // True once a record was refused for the budget.
  [[nodiscard]] bool exceeded() const noexcept { return exceeded_.load(std::memory_order_relaxed); }
  // The bytes of the records served so far.
  [[nodiscard]] std::uint64_t served_bytes() const noexcept { return served_.load(std::memory_order_relaxed); }
  [[nodiscard]] std::uint64_t max_bytes() const noexcept { return max_bytes_; }

 private:
  // Counts size against the budget; false (and exceeded) when it does not fit.
  bool take(std::uint64_t size) const noexcept;
  [[nodiscard]] DatError refusal() const;

  const ResourceSource& inner_;
  std::uint64_t max_bytes_;
  mutable std::atomic<std::uint64_t> served_{0};
  mutable std::atomic<bool> exceeded_{false};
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
