#pragma once
// Reading and writing records field by field.
//
// A record that is a plain sequence of fields declares its layout once, as a RecordLayout
// specialisation listing (name, member) pairs; read_record walks the list, and when a field fails
// it adds the frame "While parsing field '<name>' in <Record>", moves the cursor back to where the
// record began and passes the error on. write_record walks the same list. Records with counts and
// branches are written by hand with RecordReader, which gives one field at a time the same
// context-and-rewind treatment.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <source_location>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "vantrel/dat/byte_cursor.hpp"
#include "vantrel/dat/error.hpp"

namespace vantrel::dat {

// A plain field: its name in context frames and the member it fills.
template <class T, class M>
struct Field {
  using record_type = T;
  using value_type = M;
  std::string_view name;
  M T::*member;
};

template <class T, class M>
constexpr Field<T, M> field(std::string_view name, M T::*member) {
  return {name, member};
}

// The layout of a field-by-field record. Specialise with:
//   static constexpr std::string_view name = "Frame";
//   static constexpr std::tuple fields{field("origin", &Frame::origin), ...};
//   static constexpr std::source_location location = std::source_location::current();
template <class T>
struct RecordLayout;

template <class T>
concept FieldRecord = requires {
  RecordLayout<T>::name;
  RecordLayout<T>::fields;
  RecordLayout<T>::location;
};

template <class T>
[[nodiscard]] ReadResult<T> read_value(ByteCursor& cur);
template <class T>
[[nodiscard]] WriteResult write_value(ByteBuffer& buf, const T& value);

namespace detail {

// The encoded size of a value whose layout has no counts or branches: plain numbers and records
// made only of them; 0 for anything else.
template <class T>
consteval std::size_t fixed_size() {
  if constexpr (std::is_arithmetic_v<T>) {
    return sizeof(T);
  } else if constexpr (FieldRecord<T>) {
    return std::apply(
        [](const auto&... f) {
          const std::size_t sizes[] = {
              fixed_size<typename std::remove_cvref_t<decltype(f)>::value_type>()...};
          std::size_t total = 0;
          for (const std::size_t n : sizes) {
            if (n == 0) return std::size_t{0};
            total += n;
          }
          return total;
        },
        RecordLayout<T>::fields);
  } else {
    return 0;
  }
}

// Decodes a fixed-size value from bytes already known to be there.
template <class T>
[[gnu::always_inline]] inline T decode_fixed(const std::uint8_t* p) noexcept {
  if constexpr (std::is_arithmetic_v<T>) {
    using U = std::conditional_t<sizeof(T) == 1, std::uint8_t,
              std::conditional_t<sizeof(T) == 2, std::uint16_t,
              std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>>>;
    return std::bit_cast<T>(load_le<U>(p));
  } else {
    T value{};
    std::size_t offset = 0;
    std::apply(
        [&](const auto&... f) {
          ((value.*(f.member) =
                decode_fixed<typename std::remove_cvref_t<decltype(f)>::value_type>(p + offset),
            offset += fixed_size<typename std::remove_cvref_t<decltype(f)>::value_type>()),
           ...);
        },
        RecordLayout<T>::fields);
    return value;
  }
}

}  // namespace detail

template <FieldRecord T>
[[nodiscard]] ReadResult<T> read_record(ByteCursor& cur) {
  using Layout = RecordLayout<T>;
  // A record of fixed size that fits in what remains cannot fail: decode it in one go. Only a
  // record cut short takes the field-by-field path below, which names the failing field.
  if constexpr (constexpr std::size_t size = detail::fixed_size<T>(); size > 0) {
    if (cur.remaining() >= size) {
      T value = detail::decode_fixed<T>(cur.bytes().data() + cur.position());
      cur.seek(cur.position() + size);
      return value;
    }
  }
  // Read in constant expressions so that the location object itself is never odr-used: GCC 12
  // with AddressSanitizer emits it in a discarded COMDAT section once two sources use the same
  // layout, and the link fails.
  static constexpr std::string_view file = Layout::location.file_name();
  static constexpr std::uint32_t line = Layout::location.line();
  const std::size_t start = cur.position();
  T value{};
  std::optional<ReadError> error;
  const auto read_one = [&](const auto& f) {
    using M = typename std::remove_cvref_t<decltype(f)>::value_type;
    auto r = read_value<M>(cur);
    if (!r) {
      error.emplace(std::move(r).error());
      error->add_context(f.name, Layout::name, file, line);
      return false;
    }
    value.*(f.member) = std::move(*r);
    return true;
  };
  std::apply([&](const auto&... f) { (read_one(f) && ...); }, Layout::fields);
  if (error) {
    cur.seek(start);
    return std::unexpected(std::move(*error));
  }
  return value;
}

template <FieldRecord T>
[[nodiscard]] WriteResult write_record(ByteBuffer& buf, const T& value) {
  WriteResult result;
  const auto write_one = [&](const auto& f) {
    result = write_value(buf, value.*(f.member));
    return result.has_value();
  };
  std::apply([&](const auto&... f) { (write_one(f) && ...); }, RecordLayout<T>::fields);
  return result;
}

// Reads one value: a little-endian integer or float, or a field-by-field record.
template <class T>
ReadResult<T> read_value(ByteCursor& cur) {
  if constexpr (std::is_same_v<T, float>) {
    return cur.read_f32();
  } else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>) {
    return cur.read_le<T>();
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    auto r = cur.read_le<std::make_unsigned_t<T>>();
    if (!r) return std::unexpected(std::move(r).error());
    return static_cast<T>(*r);
  } else {
    static_assert(FieldRecord<T>, "read_value: no codec for this type");
    return read_record<T>(cur);
  }
}

template <class T>
WriteResult write_value(ByteBuffer& buf, const T& value) {
  if constexpr (std::is_same_v<T, float>) {
    buf.write_f32(value);
    return {};
  } else if constexpr (std::is_integral_v<T>) {
    buf.write_le(static_cast<std::make_unsigned_t<T>>(value));
    return {};
  } else {
    static_assert(FieldRecord<T>, "write_value: no codec for this type");
    return write_record(buf, value);
  }
}

// Field-at-a-time reading for records written by hand:
//
//   RecordReader r(cur, "Texture");
//   VANTREL_TRY(auto id, r.field("id", [&] { return cur.read_u32(); }));
//
// A failing field gets the frame "While parsing field 'id' in Texture" and the cursor goes back
// to where the record began.
class RecordReader {
 public:
  RecordReader(ByteCursor& cur, std::string_view record,
               std::source_location where = std::source_location::current()) noexcept
      : cur_(cur), start_(cur.position()), record_(record), where_(where) {}

  template <class F>
  [[nodiscard]] auto field(std::string_view name, F&& read) -> std::invoke_result_t<F> {
    auto r = std::forward<F>(read)();
    if (!r) {
      r.error().add_context(name, record_, where_.file_name(), where_.line());
      cur_.seek(start_);
    }
    return r;
  }

  // Reads a value of type T as the named field.
  template <class T>
  [[nodiscard]] ReadResult<T> value(std::string_view name) {
    return field(name, [&] { return read_value<T>(cur_); });
  }

  // Fails the named field with a message of the system's own, at the current position.
  [[nodiscard]] ReadError fail(std::string_view name, std::string text) {
    ReadError e = ReadError::message(cur_.position(), std::move(text));
    e.add_context(name, record_, where_.file_name(), where_.line());
    cur_.seek(start_);
    return e;
  }

  [[nodiscard]] ByteCursor& cursor() noexcept { return cur_; }
  [[nodiscard]] std::size_t start() const noexcept { return start_; }

 private:
  ByteCursor& cur_;
  std::size_t start_;
  std::string_view record_;
  std::source_location where_;
};

}  // namespace vantrel::dat
