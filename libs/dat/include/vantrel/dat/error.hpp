#pragma once
// The two error types of the record layer.
//
// ReadError is what every record reader returns: a short read or a message of the system's own,
// plus context frames, innermost first, such as "While parsing field 'origin' in Frame".
// DatError is what a ResourceSource and the readers that report through it return: twelve
// variants with fixed display texts.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include <fmt/format.h>

#define VANTREL_CONCAT_INNER(a, b) a##b
#define VANTREL_CONCAT(a, b) VANTREL_CONCAT_INNER(a, b)

// VANTREL_TRY(auto x, expr): evaluates an expected-returning expr; on failure returns its error
// from the enclosing function, else binds the value to the declaration.
#define VANTREL_TRY(decl, expr)                                                          \
  auto&& VANTREL_CONCAT(vantrel_try_, __LINE__) = (expr);                                 \
  if (!VANTREL_CONCAT(vantrel_try_, __LINE__))                                            \
    return std::unexpected(std::move(VANTREL_CONCAT(vantrel_try_, __LINE__)).error());    \
  decl = *std::move(VANTREL_CONCAT(vantrel_try_, __LINE__))

namespace vantrel::dat {

// One context frame: which field of which record was being read, and where that record's
// layout is declared in the source.
struct ContextFrame {
  std::string message;  // "While parsing field 'x' in Vector3"
  std::string file;
  std::uint32_t line = 0;
  friend bool operator==(const ContextFrame&, const ContextFrame&) = default;
};

class ReadError {
 public:
  enum class Kind : std::uint8_t {
    ShortRead,  // the stream ended inside a field
    Message,    // raised by the system's own code, with a text of its own
  };

  [[nodiscard]] static ReadError short_read(std::uint64_t position);
  [[nodiscard]] static ReadError message(std::uint64_t position, std::string text);

  [[nodiscard]] Kind kind() const noexcept { return kind_; }
  [[nodiscard]] std::uint64_t position() const noexcept { return position_; }
  // The kind's text: "failed to fill whole buffer" for a short read, else the message.
  [[nodiscard]] const std::string& text() const noexcept { return text_; }
  // Context frames, innermost first.
  [[nodiscard]] const std::vector<ContextFrame>& context() const noexcept { return context_; }

  // Appends an outer frame "While parsing field '<field>' in <record>".
  ReadError& add_context(std::string_view field, std::string_view record, std::string_view file,
                         std::uint32_t line);

  // One line: the kind's text, the position, then every frame innermost first, e.g.
  // "failed to fill whole buffer at byte 27; While parsing field 'z' in Quaternion; While
  // parsing field 'orientation' in Frame".
  [[nodiscard]] std::string to_string() const;
  // Like to_string, with each frame's source location.
  [[nodiscard]] std::string debug() const;

  friend bool operator==(const ReadError&, const ReadError&) = default;

 private:
  ReadError(Kind kind, std::uint64_t position, std::string text)
      : kind_(kind), position_(position), text_(std::move(text)) {}

  Kind kind_;
  std::uint64_t position_;
  std::string text_;
  std::vector<ContextFrame> context_;
};

inline constexpr std::string_view short_read_text = "failed to fill whole buffer";

template <class T>
using ReadResult = std::expected<T, ReadError>;
// What a reader returns when it fills a value in place or only moves the cursor: nothing on
// success, else the read error.
using ReadStatus = std::expected<void, ReadError>;
// What a writer returns: nothing on success, else why the value cannot be written (a message
// error positioned at the buffer's position, nothing written).
using WriteResult = std::expected<void, ReadError>;

// The error of a resource source, and of the readers that report through it.
class DatError {
 public:
  struct Io {
    std::error_code error;
  };
  struct BinRead {
    ReadError error;
  };
  struct NotFound {
    std::uint32_t file_id;
  };
  struct DuplicateId {
    std::uint32_t file_id;
  };
  struct DuplicateNamespacedId {
    std::string namespace_;
    std::uint32_t file_id;
  };
  struct InvalidMagic {
    std::string format;
  };
  struct UnsupportedVersion {
    std::uint32_t version;
  };
  struct InvalidNamespace {
    std::string namespace_;
  };
  struct Corruption {
    std::string what;
  };
  struct DecompressionFailed {
    std::uint32_t file_id;
  };
  struct PathError {
    std::filesystem::path path;
    std::error_code source;
  };
  struct Other {
    std::string what;
  };

  using Variant = std::variant<Io, BinRead, NotFound, DuplicateId, DuplicateNamespacedId,
                               InvalidMagic, UnsupportedVersion, InvalidNamespace, Corruption,
                               DecompressionFailed, PathError, Other>;

  template <class V>
    requires std::is_constructible_v<Variant, V&&>
  DatError(V&& v) : value_(std::forward<V>(v)) {}  // NOLINT: implicit from a variant member
  // A record read error reported through the source layer becomes BinRead.
  DatError(ReadError e) : value_(BinRead{std::move(e)}) {}  // NOLINT: implicit on purpose

  [[nodiscard]] const Variant& value() const noexcept { return value_; }
  template <class V>
  [[nodiscard]] const V* get_if() const noexcept {
    return std::get_if<V>(&value_);
  }
  template <class V>
  [[nodiscard]] bool is() const noexcept {
    return std::holds_alternative<V>(value_);
  }

  // The display text, e.g. "File ID 02000099 not found in provider".
  [[nodiscard]] std::string message() const;
  // The debugging form: the variant's name and payload, e.g. "NotFound(33554585)" or
  // "DuplicateNamespacedId { namespace: \"eor/portal\", file_id: 16777217 }".
  [[nodiscard]] std::string debug() const;

 private:
  Variant value_;
};

}  // namespace vantrel::dat

template <>
struct fmt::formatter<vantrel::dat::ReadError> : fmt::formatter<std::string_view> {
  auto format(const vantrel::dat::ReadError& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.to_string(), ctx);
  }
};
template <>
struct fmt::formatter<vantrel::dat::DatError> : fmt::formatter<std::string_view> {
  auto format(const vantrel::dat::DatError& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.message(), ctx);
  }
};
