#pragma once
// A small streaming JSON writer for the tool's and the server's output. Floats are written in
// their shortest form that parses back to the same 32-bit value; NaN and infinities become null;
// byte buffers are base64 text.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::app {

class JsonWriter {
 public:
  JsonWriter& begin_object();
  JsonWriter& end_object();
  JsonWriter& begin_array();
  JsonWriter& end_array();
  // An object key; the next call writes its value.
  JsonWriter& key(std::string_view k);

  JsonWriter& value(std::string_view s);
  JsonWriter& value(const char* s) { return value(std::string_view(s)); }
  JsonWriter& value(bool b);
  JsonWriter& value(float f);
  JsonWriter& value(double d);
  JsonWriter& value(std::int64_t i);
  JsonWriter& value(std::uint64_t u);
  JsonWriter& value(std::int32_t i) { return value(static_cast<std::int64_t>(i)); }
  JsonWriter& value(std::uint32_t u) { return value(static_cast<std::uint64_t>(u)); }
  JsonWriter& value(std::uint8_t u) { return value(static_cast<std::uint64_t>(u)); }
  JsonWriter& null();
  // Bytes as a base64 string.
  JsonWriter& base64(std::span<const std::uint8_t> bytes);

  template <class T>
  JsonWriter& array(std::span<const T> values) {
    begin_array();
    for (const T& v : values) value(v);
    return end_array();
  }
  template <class T>
  JsonWriter& array(const std::vector<T>& values) {
    return array(std::span<const T>(values));
  }

  [[nodiscard]] const std::string& str() const noexcept { return out_; }
  [[nodiscard]] std::string take() noexcept { return std::move(out_); }

 private:
  void separator();

  std::string out_;
  std::vector<bool> first_;  // per open container: no element written yet
  bool after_key_ = false;
};

[[nodiscard]] std::string base64_encode(std::span<const std::uint8_t> bytes);
// Appends the base64 text of bytes to out.
void append_base64(std::string& out, std::span<const std::uint8_t> bytes);

}  // namespace vantrel::app
