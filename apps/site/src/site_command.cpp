// The `site` command: its options as data for the command line, and the run.
#include <iostream>
#include <memory>

#include "vantrel/app/site.hpp"

namespace vantrel::app {

// Builds the `site` command. The options live behind a shared_ptr because the specs point into its
// fields and the callback's copy of the pointer keeps them alive after this function returns,
// until the parsed command runs.
ToolCommand site_command() {
  auto options = std::make_shared<SiteOptions>();
  // Default for --static, which writes over the same field when given.
  options->static_root = VANTREL_REPO_ROOT;
  // The --jobs value is held between 0 and 1024; run_site reads 0 as one job per usable processor.
  std::vector<OptionSpec> specs{
      {"--out", "Folder of the site (written into; a rerun skips what is already there)", &options->out},
      {"--shard", "K/N: only the K-th of N disjoint parts of the site (then --finish once all are written)",
       &options->shard},
      {"--finish", "After the shards: check every part is there, write the manifest, the viewer and index.html",
       &options->finish},
      {"--live", "Origin of a live `vantrel serve` for the answers the site cannot hold (palette overlays, ...)",
       &options->live},
      {"--static", "Folder holding viewer/ and node_modules/three/ (default: the source tree it was built from)",
       &options->static_root},
      {"--jobs", "Items written at once (default: one per usable processor)", &options->jobs, 0, 1024},
  };
  return ToolCommand{"site", "Write the viewer and every answer it reads as static files (for nginx, a CDN, a bucket)",
                     std::move(specs),
                     [options](const ToolSettings& settings) {
                       // run_site returns 2 for bad arguments, 1 for failed items or a failed
                       // finish, and 0 after printing the summary document.
                       return run_site(*options, settings, std::cout, std::cerr);
                     }};
}

}  // namespace vantrel::app
