#pragma once
// Graphics value types of the records: the rigid placement Frame.

#include <source_location>
#include <string_view>
#include <tuple>

#include "vantrel/dat/primitives.hpp"

namespace vantrel::dat {

// A rigid placement: origin, then orientation. 28 bytes.
struct Frame {
  Vector3 origin;
  Quaternion orientation;
  friend bool operator==(const Frame&, const Frame&) = default;
};

template <>
struct RecordLayout<Frame> {
  static constexpr std::string_view name = "Frame";
  static constexpr std::tuple fields{field("origin", &Frame::origin),
                                     field("orientation", &Frame::orientation)};
  static constexpr std::source_location location = std::source_location::current();
};

}  // namespace vantrel::dat
