#pragma once
// Every bound the tool and the server set on what their callers can make them do, named once.
// Records are the callers' input, and a few bytes of them can name gigabytes of work (one mesh
// drawn by a hundred thousand parts, a palette named by hundreds of overlays, a model whose
// triangles or keyframes fill the library's own bounds); clients of the server can be slow,
// many or hostile. The library's own bounds (BSP depth, RGBA output, walk triangles, keyframe
// floats) stay beside the algorithms they protect.
//
// Each operation reads its records through a fetch budget and refuses an answer larger than the
// result limit, before the answer is built where its size is known.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

#include "vantrel/web/diagnosis.hpp"

namespace vantrel::app {

// --- what one answer may cost (the tool and the server) ---------------------------------------

// The default of --max-result-mb: answers larger than this many MiB are refused.
inline constexpr std::uint64_t default_max_result_mb = 256;
// The record bytes one operation may read (a FetchBudget each). The index of a world reads each
// model and each surface on a budget of this size of its own: a whole world is far larger than
// one answer, and a record past its budget is listed in the index as broken.
inline constexpr std::uint64_t default_fetch_budget_bytes = std::uint64_t{256} << 20;
// The threads one index computation runs on (at most the processors).
inline constexpr unsigned max_index_threads = 4;
// The palette overlays one surface request may carry.
inline constexpr std::size_t max_overlays = 64;
// The largest record file a folder source reads.
inline constexpr std::uintmax_t max_record_file_bytes = std::uintmax_t{256} << 20;
// The largest landblock or override document read: far above any real one (a landblock places a
// few hundred objects), small enough that a stray large file costs little.
inline constexpr std::uintmax_t max_document_bytes = std::uintmax_t{16} << 20;

// Encoded PNG files kept by the content of their image (png_cache.hpp).
inline constexpr std::size_t encoded_png_cache_bytes = std::size_t{64} << 20;
// The most export --all may be given for them (--image-cache-mb).
inline constexpr std::size_t max_image_cache_mb = std::size_t{1} << 20;

// No limit on an answer's size.
inline constexpr std::uint64_t no_result_limit = std::numeric_limits<std::uint64_t>::max();

struct OperationLimits {
  std::uint64_t fetch_budget_bytes = default_fetch_budget_bytes;
  std::uint64_t max_result_bytes = default_max_result_mb << 20;
};

// --- what the server gives its clients --------------------------------------------------------

// Memory for finished answers and shared surfaces, and the most it may be set to.
inline constexpr std::size_t default_cache_mb = 256;
inline constexpr std::size_t max_cache_mb = std::size_t{1} << 20;
// A request's header, counted on the bytes read (431 past it), and its body (413 past it).
inline constexpr std::size_t request_header_limit = 8 * 1024;
inline constexpr std::size_t request_body_limit = 1024 * 1024;
// A request must arrive whole within this time of its first byte; a keep-alive connection may wait
// this long for its next request. Both may be set within [min_timeout, max_timeout] seconds.
inline constexpr std::chrono::milliseconds default_header_timeout{5'000};
inline constexpr std::chrono::milliseconds default_idle_timeout{15'000};
inline constexpr double min_timeout_seconds = 0.05;
inline constexpr double max_timeout_seconds = 3600.0;
// Memory for answers, kept and being sent, and the most it may be set to: past it, a request
// that would compute a new answer is answered 503 with Retry-After.
inline constexpr std::size_t default_memory_mb = 512;
// An answer is written a piece at a time; each piece must leave within write_grace plus its size
// at the lowest rate a client may read at, so a slow reader gets its whole answer and a stalled
// one is cut off.
inline constexpr std::size_t send_piece_bytes = 256 * 1024;
inline constexpr std::chrono::seconds write_grace{10};
inline constexpr unsigned default_min_send_kib_per_second = 32;
inline constexpr unsigned max_min_send_kib_per_second = 1u << 20;
// The kernel's send buffer of a connection (it keeps twice this for its own bookkeeping): what an
// unread answer can pin in kernel memory.
inline constexpr std::size_t socket_send_buffer_bytes = 256 * 1024;
// A write that has made no progress for this long counts as waiting for the connection caps.
inline constexpr std::chrono::milliseconds write_stall{1'000};
// Freed memory the server keeps for reuse while it computes, and while it is idle; above it, the
// rest goes back to the system.
inline constexpr std::size_t freed_memory_kept = std::size_t{32} << 20;
inline constexpr std::size_t idle_freed_memory_kept = std::size_t{2} << 20;
// Free memory each allocator arena of the server keeps at its top for the next large block.
inline constexpr std::size_t arena_freed_memory_kept = std::size_t{8} << 20;
// Refusals (a missing or unusable record) are kept this long, at most this many.
inline constexpr std::chrono::seconds refusal_keep_time{30};
// How often the server's log tells how far a computation over the whole world (the index) is.
inline constexpr std::chrono::seconds progress_log_interval{2};
inline constexpr std::size_t kept_refusals = 4096;
// Connections open at once, in total and from one client address, and the most either may be set
// to.
inline constexpr unsigned default_max_connections = 512;
inline constexpr unsigned default_max_connections_per_client = 64;
inline constexpr unsigned max_connections_setting = 1u << 20;
// File descriptors kept free below the process's limit for the listening socket, the record
// files the computations open and the event loops' own.
inline constexpr std::size_t descriptor_reserve = 64;
// After an error answer, what a client still sends is read and dropped for this long and up to
// this many bytes, so that closing does not reset the connection before the client has read it.
inline constexpr std::chrono::seconds linger_time{2};
inline constexpr std::size_t linger_bytes = std::size_t{4} << 20;
// How often a request starts a computation again that was skipped while it was on its way
// (every other waiter had left), before it is answered 503.
inline constexpr int skipped_computation_attempts = 3;
// At shutdown, how long computations still running are waited for.
inline constexpr std::chrono::milliseconds shutdown_grace{2'000};
// How long browsers reuse the viewer's files (an edited file shows on the next reload after
// that) and three.js (it changes only with the lock file) without asking.
inline constexpr std::chrono::seconds viewer_max_age{60};
inline constexpr std::chrono::seconds three_max_age{24 * 3600};
// Static file locations remembered by request path.
inline constexpr std::size_t remembered_static_files = 4096;

// --- refusals -----------------------------------------------------------------------------------

// --max-result-mb N as bytes (N MiB; the largest 64-bit count for a number too large to multiply).
[[nodiscard]] std::uint64_t result_bytes_of_mb(std::uint64_t mb) noexcept;

// "<what>: fetch budget of N bytes spent" (Unusable): the records that the answer for what (a
// DID as "0x0200A001", or the operation) needs add up to more than the operation may read.
[[nodiscard]] web::Diagnosis fetch_budget_spent(std::string_view what, std::uint64_t max_bytes);

// "0x<DID>: N overlays, more than the 64 a request may carry" (Unusable) when there are too many.
[[nodiscard]] std::optional<web::Diagnosis> too_many_overlays(std::uint32_t did, std::size_t overlays);

// "<what>: the answer would be at least N bytes, more than the M allowed (--max-result-mb)"
// (Unusable) when at_least passes max_bytes; nothing otherwise. The DID form names it "0x<DID>".
[[nodiscard]] std::optional<web::Diagnosis> result_too_large(std::string_view what, std::uint64_t at_least,
                                                             std::uint64_t max_bytes);
[[nodiscard]] std::optional<web::Diagnosis> result_too_large(std::uint32_t did, std::uint64_t at_least,
                                                             std::uint64_t max_bytes);

}  // namespace vantrel::app
