#pragma once
// How the tool and the server ask the allocator to treat the large buffers of image work.

#include <cstddef>

namespace vantrel::app {

// Keeps freed blocks of up to 32 MiB (textures, maps, record copies) in the process for the next
// call instead of handing each back to the kernel and faulting it in again (glibc's defaults map
// blocks above 128 KiB afresh and trim the heap top on every free). The cost is memory that stays
// resident after a burst; the server hands it back once it is idle. Call once, before the work.
void keep_freed_memory() noexcept;

// For a long-running process that should give memory back after a burst: each allocator arena
// keeps at most `bytes` of free memory at its top (the rest of a freed block is handed back at
// once), since the periodic trim of the whole process cannot reach the tops of the arenas that
// other threads allocate from.
void keep_at_most_freed(std::size_t bytes) noexcept;

}  // namespace vantrel::app
