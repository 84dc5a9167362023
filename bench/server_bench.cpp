// Requests per second for one API answer: through a running in-process server over loopback
// (one keep-alive connection, one request at a time) against the same work called in-process
// (routing, computation and JSON, no HTTP), so the server's overhead per request is the
// difference.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <fmt/format.h>

#include "vantrel/app/sample_world.hpp"
#include "vantrel/app/api_routes.hpp"
#include "vantrel/app/server.hpp"

namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using namespace vantrel;

// The built-in sample world: its first multi-part model and first surface.
const app::World& world() {
  static const app::World w = app::sample_world_view();
  return w;
}

// The targets measured, by benchmark argument: a model's keyframes (its default motion), a surface
// as PNG, the model list, the metrics (answered on the event loop, no worker: the bare HTTP cost),
// and the model's rest pose (keyframes with command 0: no cycle).
std::string target(std::int64_t i) {
  std::uint32_t setup = 0;
  for (const auto& m : world().models) {
    if (m.kind() == "setup") {
      setup = m.did;
      break;
    }
  }
  switch (i) {
    case 0: return fmt::format("/api/keyframes/0x{:08X}", setup);
    case 1: return fmt::format("/api/surface/0x{:08X}/pixels.png", world().surfaces.front());
    case 2: return "/api/models";
    case 4: return fmt::format("/api/keyframes/0x{:08X}?command=0", setup);
    default: return "/api/metrics";
  }
}

void BM_InProcess(benchmark::State& state) {
  const std::string path = target(state.range(0));
  state.SetLabel(path);
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto route = app::route_request(path, world(), ".");
    auto* job = std::get_if<app::ApiJob>(&route.what);
    if (job == nullptr) {
      state.SkipWithError("not a computed answer");
      return;
    }
    app::ApiOutcome outcome;
    if (job->staged()) {
      const app::PreparedResult prepared = job->prepare();
      outcome = prepared ? job->render(**prepared) : std::unexpected(app::failure_of(prepared.error()));
    } else {
      outcome = job->work();
    }
    bytes += outcome ? outcome->bytes.size() : 0;
    benchmark::DoNotOptimize(outcome);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_InProcess)->Arg(0)->Arg(1)->Arg(2)->Arg(4);

void BM_OverLoopback(benchmark::State& state) {
  const std::string path = target(state.range(0));
  state.SetLabel(path);
  app::ServerOptions options;
  options.port = 0;
  options.workers = static_cast<unsigned>(state.range(1));
  app::Server server(options, world());
  const auto port = server.listen();
  if (!port) {
    state.SkipWithError(port.error().c_str());
    return;
  }
  server.start();
  asio::io_context io;
  tcp::socket socket(io);
  socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), *port));
  boost::beast::flat_buffer buffer;
  http::request<http::empty_body> req{http::verb::get, path, 11};
  req.set(http::field::host, "127.0.0.1");
  std::size_t bytes = 0;
  for (auto _ : state) {
    http::write(socket, req);
    http::response<http::string_body> res;
    http::read(socket, buffer, res);
    if (res.result_int() != 200) {
      state.SkipWithError("request failed");
      break;
    }
    bytes += res.body().size();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_OverLoopback)->ArgsProduct({{0, 1, 2, 3}, {1, 2}})->UseRealTime();

}  // namespace
