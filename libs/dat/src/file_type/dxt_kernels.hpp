#pragma once
// Wide DXT kernels: each decodes a run of whole 4x4 blocks that sit side by side in one block row
// of the image, several blocks per step, and returns how many it decoded (a multiple of its step,
// at most `blocks`); the caller decodes the rest one block at a time. src holds `blocks`
// complete blocks; dst is the top-left pixel of the first block, rows pitch bytes apart. Every
// kernel writes exactly the bytes of the one-block decoder.

#include <cstddef>
#include <cstdint>

namespace vantrel::dat::dxt_kernels {

using BlockRun = std::size_t (*)(const std::uint8_t* src, std::size_t blocks, std::uint8_t* dst,
                                 std::size_t pitch);

// Called only when active_simd_level() is at least the kernel's level. In a build without the
// intrinsics (not x86-64) they decode nothing and the caller does all the work.
std::size_t dxt1_avx2(const std::uint8_t* src, std::size_t blocks, std::uint8_t* dst, std::size_t pitch);
std::size_t dxt3_avx2(const std::uint8_t* src, std::size_t blocks, std::uint8_t* dst, std::size_t pitch);
std::size_t dxt5_avx2(const std::uint8_t* src, std::size_t blocks, std::uint8_t* dst, std::size_t pitch);
std::size_t dxt1_avx512(const std::uint8_t* src, std::size_t blocks, std::uint8_t* dst, std::size_t pitch);
std::size_t dxt3_avx512(const std::uint8_t* src, std::size_t blocks, std::uint8_t* dst, std::size_t pitch);
std::size_t dxt5_avx512(const std::uint8_t* src, std::size_t blocks, std::uint8_t* dst, std::size_t pitch);

}  // namespace vantrel::dat::dxt_kernels
