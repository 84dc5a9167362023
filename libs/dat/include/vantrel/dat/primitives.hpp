#pragma once
// Record layouts of the shared value types: each is read and written field by field, so a
// truncated value reports the field it stopped in ("While parsing field 'x' in Vector3").
//
//   Vector3     x, y, z                 12 bytes
//   Quaternion  w, x, y, z              16 bytes (scalar part first)
//   Plane       normal (Vector3), d     16 bytes
//   Sphere      center (Vector3), radius 16 bytes

#include <source_location>
#include <string_view>
#include <tuple>

#include "vantrel/common/math.hpp"
#include "vantrel/dat/record.hpp"

namespace vantrel::dat {

using common::Plane;
using common::Quaternion;
using common::Sphere;
using common::Vector3;

template <>
struct RecordLayout<Vector3> {
  static constexpr std::string_view name = "Vector3";
  static constexpr std::tuple fields{field("x", &Vector3::x), field("y", &Vector3::y),
                                     field("z", &Vector3::z)};
  static constexpr std::source_location location = std::source_location::current();
};

template <>
struct RecordLayout<Quaternion> {
  static constexpr std::string_view name = "Quaternion";
  static constexpr std::tuple fields{field("w", &Quaternion::w), field("x", &Quaternion::x),
                                     field("y", &Quaternion::y), field("z", &Quaternion::z)};
  static constexpr std::source_location location = std::source_location::current();
};

template <>
struct RecordLayout<Plane> {
  static constexpr std::string_view name = "Plane";
  static constexpr std::tuple fields{field("normal", &Plane::normal), field("d", &Plane::d)};
  static constexpr std::source_location location = std::source_location::current();
};

template <>
struct RecordLayout<Sphere> {
  static constexpr std::string_view name = "Sphere";
  static constexpr std::tuple fields{field("center", &Sphere::center),
                                     field("radius", &Sphere::radius)};
  static constexpr std::source_location location = std::source_location::current();
};

}  // namespace vantrel::dat
