#pragma once
// How the tool and the server ask the allocator to treat the large buffers of image work.

namespace vantrel::app {

// Keeps freed blocks of up to 32 MiB (textures, maps, record copies) in the process for the next
// call instead of handing each back to the kernel and faulting it in again (glibc's defaults map
// blocks above 128 KiB afresh and trim the heap top on every free). The cost is memory that stays
// resident after a burst; the server hands it back once it is idle. Call once, before the work.
void keep_freed_memory() noexcept;

}  // namespace vantrel::app
