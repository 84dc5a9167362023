/*
 * Builds compact JSON text in one growing string through chained calls, and encodes bytes as
 * standard padded base64. Every value and every opening call first runs separator, which places
 * the commas. first_ holds one flag per open object or array, true while nothing has been written
 * in it yet. after_key_ marks that the next value follows a key's colon and takes no comma.
 * Callers keep each begin_* paired with its end_* and follow each key with exactly one value.
 */
#include "vantrel/app/json_writer.hpp"

#include <cmath>

#include <fmt/compile.h>
#include <fmt/format.h>

namespace vantrel::app {

namespace {

// A number in its shortest round-trip text, formatted on the stack and appended in one step (an
// appending iterator would grow the string a character at a time).
template <class T>
void append_number(std::string& out, T v) {
  // 48 bytes holds the shortest round-trip text of any double, as well as any 64-bit integer with
  // its sign.
  char buf[48];
  const char* end = fmt::format_to(buf, FMT_COMPILE("{}"), v);
  out.append(buf, static_cast<std::size_t>(end - buf));
}

}  // namespace

// e.g. begin_object gives "{" and [true]. key("a") clears the flag without a comma. value(1) only
// resets after_key_, giving {"a":1. A second key then sees false and writes the comma first.
void JsonWriter::separator() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  // At top level first_ is empty, so values written outside any container get no comma.
  if (!first_.empty()) {
    if (!first_.back()) out_ += ',';
    first_.back() = false;
  }
}

JsonWriter& JsonWriter::begin_object() {
  separator();
  out_ += '{';
  first_.push_back(true);
  return *this;
}
JsonWriter& JsonWriter::end_object() {
  // Closing needs no separator. Popping assumes a matching begin_object is still open.
  out_ += '}';
  first_.pop_back();
  return *this;
}
JsonWriter& JsonWriter::begin_array() {
  separator();
  out_ += '[';
  first_.push_back(true);
  return *this;
}
JsonWriter& JsonWriter::end_array() {
  // Same rule as end_object: the pop assumes a matching begin_array.
  out_ += ']';
  first_.pop_back();
  return *this;
}

JsonWriter& JsonWriter::key(std::string_view k) {
  // The key goes through value so it is escaped and comma-separated like any string. Setting
  // after_key_ afterwards keeps the value that follows from adding another comma.
  value(k);
  out_ += ':';
  after_key_ = true;
  return *this;
}

JsonWriter& JsonWriter::value(std::string_view s) {
  separator();
  out_ += '"';
  for (const char c : s) {
    switch (c) {
      case '"': out_ += "\\\""; break;
      case '\\': out_ += "\\\\"; break;
      case '\n': out_ += "\\n"; break;
      case '\r': out_ += "\\r"; break;
      case '\t': out_ += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          fmt::format_to(std::back_inserter(out_), "\\u{:04x}", static_cast<unsigned>(c));
        } else {
          out_ += c;
        }
    }
  }
  out_ += '"';
  return *this;
}

JsonWriter& JsonWriter::value(bool b) {
  separator();
  out_ += b ? "true" : "false";
  return *this;
}

JsonWriter& JsonWriter::value(float f) {
  // JSON has no NaN or infinity, so those become null; the double overload does the same.
  if (!std::isfinite(f)) return null();
  separator();
  // fmt writes the shortest text that reads back as the same float.
  append_number(out_, f);
  return *this;
}

JsonWriter& JsonWriter::value(double d) {
  if (!std::isfinite(d)) return null();
  separator();
  append_number(out_, d);
  return *this;
}

JsonWriter& JsonWriter::value(std::int64_t i) {
  separator();
  append_number(out_, i);
  return *this;
}

JsonWriter& JsonWriter::value(std::uint64_t u) {
  separator();
  append_number(out_, u);
  return *this;
}

JsonWriter& JsonWriter::null() {
  separator();
  out_ += "null";
  return *this;
}

JsonWriter& JsonWriter::base64(std::span<const std::uint8_t> bytes) {
  // The bytes are encoded straight into out_ between quotes, with no intermediate string.
  separator();
  out_ += '"';
  append_base64(out_, bytes);
  out_ += '"';
  return *this;
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  append_base64(out, bytes);
  return out;
}

void append_base64(std::string& out, std::span<const std::uint8_t> bytes) {
  static constexpr char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // The final length is known in advance, so one reservation covers the whole encoding.
  out.reserve(out.size() + (bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = std::uint32_t(bytes[i]) << 16 | std::uint32_t(bytes[i + 1]) << 8 | bytes[i + 2];
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  // One or two leftover bytes are padded to a full group, e.g. the single byte 0x4D gives indices
  // 19 and 16, "TQ", then "==".
  if (const std::size_t rest = bytes.size() - i; rest > 0) {
    std::uint32_t v = std::uint32_t(bytes[i]) << 16;
    if (rest == 2) v |= std::uint32_t(bytes[i + 1]) << 8;
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    out += rest == 2 ? alphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
}

}  // namespace vantrel::app
