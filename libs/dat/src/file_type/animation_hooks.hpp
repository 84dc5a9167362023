#pragma once
// The check AnimationFrame::write makes before writing anything, shared with the writers of
// records that hold frames, so that they refuse a record as a whole before writing any of it.

#include "vantrel/dat/byte_cursor.hpp"
#include "vantrel/dat/error.hpp"
#include "vantrel/dat/file_type/animation_frame.hpp"

namespace vantrel::dat::detail {

// Nothing when every hook of frame would read back as written; else the refusal that
// AnimationFrame::write returns, positioned at buf's position: a type above 26, data whose length
// is not the type's payload plus padding, or more hooks than a 32-bit count holds.
[[nodiscard]] WriteResult check_hooks(const AnimationFrame& frame, const ByteBuffer& buf);

}  // namespace vantrel::dat::detail
