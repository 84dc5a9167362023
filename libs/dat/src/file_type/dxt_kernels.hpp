#pragma once
// Wide DXT kernels: each decodes a run of whole 4x4 blocks that sit side by side in one block row
// of the image, several blocks per step, and returns how many it decoded (a multiple of its step,
// at most `blocks`); the caller decodes the rest one block at a time. src holds `blocks`
// complete blocks; dst is the top-left pixel of the first block, rows pitch bytes apart. Every
// kernel writes exactly the bytes of the one-block decoder.

#include <cstddef>
#include <cstdint>

namespace vantrel::dat::dxt_kernels {

// stream: store past the cache (for outputs far larger than it); then dst and pitch are
// multiples of 64 and the caller ends the image with stream_fence().
using BlockRun = std::size_t (*)(const std::uint8_t* src, std::size_t blocks, std::uint8_t* dst,
                                 std::size_t pitch, bool stream);

// Called only when active_simd_level() is at least the kernel's level. In a build without the
// intrinsics (not x86-64) they decode nothing and the caller does all the work.
std::size_t dxt1_avx2(const std::uint8_t* src, std::size_t blocks, std::uint8_t* dst, std::size_t pitch, bool stream);
std::size_t dxt3_avx2(const std::uint8_t* src, std::size_t blocks, std::uint8_t* dst, std::size_t pitch, bool stream);
std::size_t dxt5_avx2(const std::uint8_t* src, std::size_t blocks, std::uint8_t* dst, std::size_t pitch, bool stream);
std::size_t dxt1_avx512(const std::uint8_t* src, std::size_t blocks, std::uint8_t* dst, std::size_t pitch, bool stream);
std::size_t dxt3_avx512(const std::uint8_t* src, std::size_t blocks, std::uint8_t* dst, std::size_t pitch, bool stream);
std::size_t dxt5_avx512(const std::uint8_t* src, std::size_t blocks, std::uint8_t* dst, std::size_t pitch, bool stream);
// Orders the streaming stores before whatever follows.
void stream_fence();

}  // namespace vantrel::dat::dxt_kernels
