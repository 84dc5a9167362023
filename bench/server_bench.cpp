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

#include "vantrel/app/server.hpp"
#include "vantrel/test_support/model_builder.hpp"

namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using namespace vantrel;

constexpr std::uint32_t model_did = 0x02000001;

// The targets measured, by benchmark argument.
constexpr const char* targets[] = {"/api/lights/0x02000001", "/api/models", "/api/metrics"};

app::ServedWorld bench_world() {
  auto source = std::make_shared<dat::InMemorySource>();
  test::serve(*source, test::rich_setup_model(model_did, 8));
  app::ServedWorld world;
  world.source = source;
  world.models = {app::ModelEntry{model_did}};
  return world;
}

const app::ServedWorld& world() {
  static const app::ServedWorld w = bench_world();
  return w;
}

void BM_InProcess(benchmark::State& state) {
  const char* target = targets[state.range(0)];
  state.SetLabel(target);
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto route = app::route_request(target, world(), ".");
    auto* job = std::get_if<app::ApiJob>(&route);
    if (job == nullptr) {
      state.SkipWithError("not a computed answer");
      return;
    }
    auto outcome = job->work();
    bytes += outcome ? outcome->bytes.size() : 0;
    benchmark::DoNotOptimize(outcome);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_InProcess)->Arg(0)->Arg(1);

void BM_OverLoopback(benchmark::State& state) {
  const char* target = targets[state.range(0)];
  state.SetLabel(target);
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
  http::request<http::empty_body> req{http::verb::get, target, 11};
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
BENCHMARK(BM_OverLoopback)->ArgsProduct({{0, 1, 2}, {1, 2}})->UseRealTime();

}  // namespace
