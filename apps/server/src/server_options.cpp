/*
 * Describes the server's command-line options as OptionSpecs. Each spec holds the flag, its help
 * text with the default filled in, a pointer into the ServerOptions passed in, and, for numbers,
 * the lowest and highest value accepted. Because the specs point into that ServerOptions, it must
 * outlive them, and applying a spec writes straight into it. The wrapper targets take a value in
 * the unit the user types and set a field kept in another unit.
 */
#include "vantrel/app/server_options.hpp"

#include <fmt/format.h>

namespace vantrel::app {

// Bounds are in the typed unit. For --cache-mb, 0 to max_cache_mb is in MiB although cache_bytes
// holds bytes, and the timeouts are bounded in seconds.
std::vector<OptionSpec> server_option_specs(ServerOptions& o) {
  // Shows a millisecond default as seconds in help text: 5000 ms prints as 5 and 1500 ms as 1.5.
  const auto seconds = [](std::chrono::milliseconds t) { return std::chrono::duration<double>(t).count(); };
  return {
      {"--host", "Address to listen on (default 127.0.0.1)", &o.host},
      {"--port", "Port to listen on (default 8080; 0 picks a free one)", &o.port, 0, 65535},
      {"--cache-mb",
       fmt::format("Memory for finished answers, in MiB (default {}; 0 keeps none); least recently used leave first",
                   default_cache_mb),
       MebiBytesTarget{&o.cache_bytes}, 0, static_cast<double>(max_cache_mb)},
      {"--memory-mb",
       fmt::format("Memory for answers in all, kept and being sent, in MiB (default {}); past it, new computations "
                   "are answered 503",
                   default_memory_mb),
       MebiBytesTarget{&o.memory_bytes}, 1, static_cast<double>(max_cache_mb)},
      {"--min-send-rate",
       fmt::format("Lowest rate, in KiB/s, at which a client may read an answer before it is cut off (default {})",
                   default_min_send_kib_per_second),
       KibPerSecondTarget{&o.min_send_rate}, 1, max_min_send_kib_per_second},
      {"--max-connections",
       fmt::format("Connections served at once (default {}, and below the file limit); beyond it a new one replaces "
                   "the longest-idle or unfinished one, or is answered 503",
                   default_max_connections),
       &o.max_connections, 1, max_connections_setting},
      {"--max-connections-per-client",
       fmt::format("Connections from one client address at once (default {}; 0: only the total cap); raise it "
                   "behind a proxy",
                   default_max_connections_per_client),
       &o.max_connections_per_client, 0, max_connections_setting},
      {"--header-timeout",
       fmt::format("Seconds a request may take to arrive whole, from its first byte (default {})",
                   seconds(default_header_timeout)),
       SecondsTarget{&o.header_timeout}, min_timeout_seconds, max_timeout_seconds},
      {"--idle-timeout",
       fmt::format("Seconds a keep-alive connection may wait for its next request (default {})",
                   seconds(default_idle_timeout)),
       SecondsTarget{&o.idle_timeout}, min_timeout_seconds, max_timeout_seconds},
      {"--static", "Folder holding viewer/ and node_modules/three/ (default: the source tree it was built from)",
       &o.static_root},
  };
}

// The default for --static, which its help calls the source tree the program was built from.
std::filesystem::path default_static_root() { return VANTREL_REPO_ROOT; }

}  // namespace vantrel::app
