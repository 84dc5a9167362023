#pragma once
// Small value types shared by every layer: positions, rotations, planes and bounding spheres.
// They are plain aggregates of 32-bit floats; no operation normalises or validates them, so
// NaNs and infinities read from a record pass through unchanged.

#include <array>

namespace vantrel::common {

struct Vector3 {
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;
  friend bool operator==(const Vector3&, const Vector3&) = default;
};

// Rotation quaternion, scalar part first as the records store it.
struct Quaternion {
  float w = 1.0f;
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;
  friend bool operator==(const Quaternion&, const Quaternion&) = default;
};

struct Plane {
  Vector3 normal;
  float d = 0.0f;
  friend bool operator==(const Plane&, const Plane&) = default;
};

struct Sphere {
  Vector3 center;
  float radius = 0.0f;
  friend bool operator==(const Sphere&, const Sphere&) = default;
};

// Row-major 3x3 matrix.
using Matrix3 = std::array<std::array<float, 3>, 3>;

// The rotation matrix of q, without normalising q (a quaternion that is not of unit length
// yields a matrix that also scales):
//   | 1-2(y²+z²)  2(xy-wz)    2(xz+wy)   |
//   | 2(xy+wz)    1-2(x²+z²)  2(yz-wx)   |
//   | 2(xz-wy)    2(yz+wx)    1-2(x²+y²) |
[[nodiscard]] Matrix3 rotation_matrix(const Quaternion& q) noexcept;

// m·v in single precision (each row summed left to right).
[[nodiscard]] constexpr Vector3 transform(const Matrix3& m, const Vector3& v) noexcept {
  return {m[0][0] * v.x + m[0][1] * v.y + m[0][2] * v.z,
          m[1][0] * v.x + m[1][1] * v.y + m[1][2] * v.z,
          m[2][0] * v.x + m[2][1] * v.y + m[2][2] * v.z};
}

[[nodiscard]] constexpr Vector3 operator+(const Vector3& a, const Vector3& b) noexcept {
  return {a.x + b.x, a.y + b.y, a.z + b.z};
}
[[nodiscard]] constexpr Vector3 operator-(const Vector3& a, const Vector3& b) noexcept {
  return {a.x - b.x, a.y - b.y, a.z - b.z};
}
[[nodiscard]] constexpr Vector3 cross(const Vector3& a, const Vector3& b) noexcept {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
[[nodiscard]] constexpr float dot(const Vector3& a, const Vector3& b) noexcept {
  return a.x * b.x + a.y * b.y + a.z * b.z;
}

}  // namespace vantrel::common
