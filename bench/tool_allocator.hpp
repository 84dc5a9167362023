#pragma once
// Benchmarks of image work run with the allocator settings of the tool and the server, so that
// their figures are what those programs see (see vantrel/app/process_memory.hpp). Built without
// the programs, a benchmark keeps glibc's defaults.
#if defined(VANTREL_TOOL_ALLOCATOR)
#include "vantrel/app/process_memory.hpp"

namespace vantrel::bench {
static const bool tool_allocator = (vantrel::app::keep_freed_memory(), true);
}  // namespace vantrel::bench
#endif
