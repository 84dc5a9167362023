#pragma once
// `vantrel site`: the viewer and every answer it reads for a world, written as static files that
// any file server, CDN or object store can serve.
//
// The tree under DIR:
//   index.html             the entry document, the only file that changes between builds (send it
//                          no-cache); it loads the viewer from v/<hash>/ and names the site
//                          document m/<hash>.json in <meta name="vantrel-site">
//   m/<hash>.json          the site document ({"version", "live", "buckets": [paths]}) and the
//                          manifest buckets: canonical API URL -> answer file, or [status, file]
//                          for an error answer
//   a/<hh>/<hash>.<ext>    the answers, each byte for byte what `vantrel serve` sends for its URL,
//                          named by their content (XXH3-128): immutable, shared by equal answers
//   v/<hash>/viewer/, v/<hash>/three/   the viewer and three.js, the folder named by their content
//   parts/{w,m,s}/<name>.json          per world answer, model and surface the manifest entries
//                          it wrote: written last, so an item with its part file is finished
//
// Every file is written under a temporary name in DIR/.tmp/ and renamed into place, so a run that
// stops midway leaves no half-written file under a final name; a rerun skips the items whose part
// files exist. `--shard K/N` writes only the K-th of N disjoint parts of the items (by DID, as
// `export --all --shard`); `--finish` then checks every item is there and writes the manifest,
// the viewer and the entry document. A run without --shard does both. N shards and their finish
// write the same tree, byte for byte, as one unsharded run.
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>

#include "vantrel/app/tool_command.hpp"

namespace vantrel::app {

struct SiteOptions {
  std::filesystem::path out;          // DIR
  std::string shard;                  // "K/N", or empty: every item, then the finish step
  bool finish = false;                // only the finish step (after the shards)
  std::filesystem::path static_root;  // the folder holding viewer/ and node_modules/three/
  std::string live;                   // a live server's origin for parameterised answers ("" none)
  unsigned jobs = 0;                  // items at once; 0: one per usable processor
};

// The URL as the manifest keys it: the path, then the query's parameters sorted by name, each
// 0x-hexadecimal value written as 8 upper-case digits ("/api/keyframes/0x0200A001?command=0x45000005&
// stance=0x00000000"). The viewer puts its URLs in this form before it looks them up.
[[nodiscard]] std::string canonical_api_url(std::string_view url);

// The manifest bucket of a canonical URL: FNV-1a (32 bits) of its bytes, modulo buckets.
[[nodiscard]] std::uint32_t manifest_bucket(std::string_view canonical_url, std::uint32_t buckets) noexcept;

// Builds the site as the options say (see above); the process's exit status: 0 done, 1 something
// could not be written or the finish step found items missing (it says which), 2 bad options.
// Done, it prints one JSON document on out: {"out", then for the items "shard" (with --shard),
// "items", "written", "skipped" (finished before this run), then for the finish step "answers",
// "buckets", "viewer" (its version folder) and "entry" (index.html)}. Progress and failures go to
// err.
[[nodiscard]] int run_site(const SiteOptions& options, const ToolSettings& settings, std::ostream& out,
                           std::ostream& err);

// The `site` command of the tool.
[[nodiscard]] ToolCommand site_command();

}  // namespace vantrel::app
