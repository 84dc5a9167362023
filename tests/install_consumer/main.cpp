/*
 * Builds against the installed library; the empty source must not find the id, so that path exits
 * 0.
 */
#include <cstdio>

#include "vantrel/dat/resource_source.hpp"
#include "vantrel/web/version.hpp"

int main() {
  vantrel::dat::InMemorySource source;
  auto r = vantrel::dat::fetch_portal(source, 0x02000099);
  std::printf("vantrel %s: %s\n", std::string(vantrel::web::version()).c_str(),
              r ? "found" : r.error().message().c_str());
  return r ? 1 : 0;
}
