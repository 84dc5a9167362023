/*
 * Computes a quaternion's rotation matrix, entry by entry, without normalising the quaternion.
 */
#include "vantrel/common/math.hpp"

namespace vantrel::common {

Matrix3 rotation_matrix(const Quaternion& q) noexcept {
  const float w = q.w, x = q.x, y = q.y, z = q.z;
  // For the default w=1, x=y=z=0, every cross term is zero and the diagonal is 1.
  return {{
      {1.0f - 2.0f * (y * y + z * z), 2.0f * (x * y - w * z), 2.0f * (x * z + w * y)},
      {2.0f * (x * y + w * z), 1.0f - 2.0f * (x * x + z * z), 2.0f * (y * z - w * x)},
      {2.0f * (x * z - w * y), 2.0f * (y * z + w * x), 1.0f - 2.0f * (x * x + y * y)},
  }};
}

}  // namespace vantrel::common
