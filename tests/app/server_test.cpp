// The server in-process on 127.0.0.1, port 0, talked to over loopback by a Beast client.
#include "vantrel/app/server.hpp"
#include "vantrel/app/sample_world.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "vantrel/test_support/model_builder.hpp"

namespace asio = boost::asio;
namespace http = boost::beast::http;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;
using namespace vantrel;

namespace {

constexpr std::uint32_t lit_setup = 0x02000001;

struct Reply {
  unsigned status = 0;
  std::string content_type;
  std::string body;
  http::fields headers;
  std::string header(http::field f) const { return std::string(headers[f]); }
};

// A client connection; every read gives up after five seconds so a silent server fails the test.
class Client {
 public:
  explicit Client(std::uint16_t port) : socket_(io_) {
    socket_.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    const timeval limit{5, 0};
    ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }

  void send_raw(std::string_view bytes) {
    boost::system::error_code ec;  // the server may already have closed: the answer tells
    asio::write(socket_, asio::buffer(bytes.data(), bytes.size()), ec);
  }
  void close_sending() { socket_.shutdown(tcp::socket::shutdown_send); }
  // A small receive buffer: the server's writes to a client that does not read soon stall.
  void shrink_receive_buffer() {
    const int bytes = 4096;
    ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
  }

  // The next answer, or nullopt when the connection ended without one.
  std::optional<Reply> read() {
    http::response<http::string_body> res;
    boost::system::error_code ec;
    http::read(socket_, buffer_, res, ec);
    if (ec) return std::nullopt;
    return Reply{res.result_int(), std::string(res[http::field::content_type]), std::move(res.body()), res.base()};
  }

  // The next answer to a HEAD request (its Content-Length announces a body that is not sent).
  std::optional<Reply> read_head() {
    http::response_parser<http::empty_body> parser;
    parser.skip(true);
    boost::system::error_code ec;
    http::read(socket_, buffer_, parser, ec);
    if (ec) return std::nullopt;
    return Reply{parser.get().result_int(), std::string(parser.get()[http::field::content_type]), {}, parser.get().base()};
  }

  Reply get(std::string_view target, std::initializer_list<std::pair<http::field, std::string_view>> fields = {}) {
    return send(http::verb::get, target, fields);
  }
  Reply head(std::string_view target, std::initializer_list<std::pair<http::field, std::string_view>> fields = {}) {
    return send(http::verb::head, target, fields);
  }

 private:
  Reply send(http::verb verb, std::string_view target,
             std::initializer_list<std::pair<http::field, std::string_view>> fields) {
    http::request<http::empty_body> req{verb, target, 11};
    req.set(http::field::host, "127.0.0.1");
    for (const auto& [name, value] : fields) req.set(name, value);
    http::write(socket_, req);
    auto reply = verb == http::verb::head ? read_head() : read();
    return reply ? *reply : Reply{};
  }

  asio::io_context io_;
  tcp::socket socket_;
  boost::beast::flat_buffer buffer_;
};

Reply get(std::uint16_t port, std::string_view target) { return Client(port).get(target); }

// A bad request and what its answer must be: the status and a JSON error containing a text.
struct ErrorCase {
  std::string_view target;
  unsigned status;
  std::string_view error_contains;
};

void expect_errors(std::uint16_t port, std::initializer_list<ErrorCase> cases) {
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.target);
    const Reply r = get(port, c.target);
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(r.content_type, "application/json");
    const auto body = nlohmann::json::parse(r.body, nullptr, false);
    ASSERT_TRUE(body.is_object() && body.contains("error") && body["error"].is_string()) << r.body;
    EXPECT_NE(body["error"].get<std::string>().find(c.error_contains), std::string::npos) << r.body;
  }
}

// Passes record requests on once the test opens the gate, so that requests overlap for as long
// as the test wants.
class GatedSource final : public dat::ResourceSource {
 public:
  explicit GatedSource(std::shared_future<void> gate) : gate_(std::move(gate)) {}
  dat::InMemorySource inner;
  mutable std::atomic<int> fetches{0};

  std::expected<dat::Bytes, dat::DatError> get_file_by_key(const dat::FileKey& key) const override {
    gate_.wait();
    ++fetches;
    return inner.get_file_by_key(key);
  }

 private:
  std::shared_future<void> gate_;
};

class ServerTest : public testing::Test {
 protected:
  void SetUp() override {
    static_root_ = fs::temp_directory_path() / ("vantrel-server-" + std::to_string(::getpid()));
    fs::remove_all(static_root_);
    fs::create_directories(static_root_ / "viewer");
    fs::create_directories(static_root_ / "node_modules/three/build");
    std::ofstream(static_root_ / "viewer/index.html") << "<!doctype html>";
    std::ofstream(static_root_ / "viewer/main.js") << "export {};";
    std::ofstream(static_root_ / "node_modules/three/build/three.module.js") << "export {};";
    std::ofstream(static_root_ / "package.json") << "{}";
    open_gate();
  }
  void TearDown() override {
    open_gate();
    server_.reset();
    fs::remove_all(static_root_);
  }

  // Starts the server over a world with one lit model; the source waits on the gate.
  void start(app::ServerOptions options = {}) {
    auto source = std::make_shared<GatedSource>(gate_.get_future().share());
    test::serve(source->inner, test::rich_setup_model(lit_setup, 2));
    source_ = source;
    app::World world;
    world.source = source;
    world.models = {app::ModelEntry{lit_setup}};
    dat::LandblockInfo landblock;
    landblock.id = 0xA9B4FFFE;
    landblock.objects.push_back({lit_setup, test::frame_at(1, 2, 3)});
    world.landblocks = {landblock};
    start(std::move(world), std::move(options));
  }

  void start(app::World world, app::ServerOptions options = {}) {
    options.port = 0;
    options.static_root = static_root_;
    options.workers = 2;
    server_ = std::make_unique<app::Server>(std::move(options), std::move(world));
    const auto port = server_->listen();
    ASSERT_TRUE(port.has_value()) << port.error();
    port_ = *port;
    server_->start();
  }

  void close_gate() {
    gate_ = {};
    gate_open_ = false;
  }
  void open_gate() {
    if (!gate_open_) gate_.set_value();
    gate_open_ = true;
  }

  // The server still answers a good request.
  void expect_still_serving() {
    const Reply r = get(port_, "/api/models");
    EXPECT_EQ(r.status, 200u) << r.body;
  }

  fs::path static_root_;
  std::promise<void> gate_;
  bool gate_open_ = false;
  std::shared_ptr<GatedSource> source_;
  std::unique_ptr<app::Server> server_;
  std::uint16_t port_ = 0;
};

}  // namespace

TEST_F(ServerTest, AnswersStatusCodesWithJsonErrors) {
  start();
  expect_errors(port_, {{"/api/keyframes/0xZZ", 400, "0xZZ"},
                        {"/api/surface/not-a-did", 400, "not-a-did"},
                        {"/api/keyframes/0x02000001?stance=nope", 400, "stance"},
                        {"/api/keyframes/0x7F000001", 404, "0x7F000001"},
                        {"/api/lights/0x7F000001", 404, "0x7F000001"},
                        {"/api/nothing-here", 404, ""},
                        {"/viewer/../package.json", 404, ""},
                        {"/viewer/%2e%2e/package.json", 404, ""},
                        {"/node_modules/three/../../package.json", 404, ""},
                        {"/viewer/%2e%2e%2fpackage.json", 404, ""},
                        {"/viewer/%zz", 400, ""}});
  expect_still_serving();
}

TEST_F(ServerTest, ServesStaticFilesAndComputedAnswersWithTheirTypes) {
  start();
  Client client(port_);  // one keep-alive connection for all of them
  struct Case {
    std::string_view target;
    std::string_view content_type;
  };
  for (const Case& c : {Case{"/", "text/html; charset=utf-8"}, Case{"/viewer/", "text/html; charset=utf-8"},
                        Case{"/viewer/main.js", "text/javascript; charset=utf-8"},
                        Case{"/node_modules/three/build/three.module.js", "text/javascript; charset=utf-8"},
                        Case{"/api/models", "application/json"}, Case{"/api/lights/0x02000001", "application/json"},
                        Case{"/api/landblock", "application/json"}, Case{"/api/metrics", "application/json"}}) {
    SCOPED_TRACE(c.target);
    const Reply r = client.get(c.target);
    EXPECT_EQ(r.status, 200u) << r.body;
    EXPECT_EQ(r.content_type, c.content_type);
  }
  const auto models = nlohmann::json::parse(client.get("/api/models").body);
  EXPECT_EQ(models, nlohmann::json::parse(R"({"models":[{"did":33554433,"kind":"setup"}],"surfaces":[]})"));
  const auto lights = nlohmann::json::parse(client.get("/api/lights/0x02000001").body);
  EXPECT_EQ(lights.at("lights").size(), 3u);
  const auto landblock = nlohmann::json::parse(client.get("/api/landblock").body);
  EXPECT_EQ(landblock.at("positions"), nlohmann::json::parse("[1,2,3]"));
}

TEST_F(ServerTest, KeepsServingAfterBadRequests) {
  app::ServerOptions options;
  options.header_limit = 1024;
  options.body_limit = 4096;
  options.header_timeout = std::chrono::milliseconds(300);
  start(options);
  struct Case {
    std::string name;
    std::string bytes;
    std::optional<unsigned> status;  // nullopt: closed without an answer
  };
  const std::string big_header = "GET /api/models HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(2048, 'a') + "\r\n\r\n";
  std::string empty_fields = "GET /api/models HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n";
  for (int i = 0; i < 1000; ++i) empty_fields += "A:\r\n";
  empty_fields += "\r\n";
  const std::string big_body = "GET /api/models HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n" + std::string(100000, 'b');
  const std::string chunked_body = "GET /api/models HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" +
                                   std::string("2000\r\n") + std::string(0x2000, 'c') + "\r\n0\r\n\r\n";
  // A body under a coding whose end the server cannot find: never read as the next request.
  const auto coded = [](std::string_view coding) {
    return fmt::format("GET /api/models HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: {}\r\n\r\n"
                       "GET /api/landblock HTTP/1.1\r\nHost: x\r\n\r\n",
                       coding);
  };
  for (const Case& c : {Case{"header over the limit", big_header, 431},
                        Case{"empty fields over the limit", empty_fields, 431},
                        Case{"body over the limit", big_body, 413},
                        Case{"chunked body over the limit", chunked_body, 413},
                        Case{"gzip coding", coded("gzip"), 501}, Case{"unknown coding", coded("xchunked"), 501},
                        Case{"identity coding", coded("identity"), 501},
                        Case{"chunked not last", coded("chunked, gzip"), 501},
                        Case{"two coding fields", coded("chunked\r\nTransfer-Encoding: chunked"), 400},
                        Case{"garbage", "\x16\x03\x01 not http at all\r\n\r\n", 400},
                        Case{"bad version", "GET / HTTP/9\r\n\r\n", 400},
                        Case{"other method", "DELETE /api/models HTTP/1.1\r\nHost: x\r\n\r\n", 405},
                        Case{"truncated", "GET /api/models HTTP/1.1\r\nHost: x\r\n", std::nullopt},
                        Case{"silent", "", std::nullopt}}) {
    SCOPED_TRACE(c.name);
    Client client(port_);
    client.send_raw(c.bytes);
    if (c.name == "truncated") client.close_sending();
    const auto sent = std::chrono::steady_clock::now();
    const auto reply = client.read();  // "silent": the header deadline closes the connection
    ASSERT_EQ(reply.has_value(), c.status.has_value());
    EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(4)) << "closed by the client's guard";
    if (reply) {
      EXPECT_EQ(reply->status, *c.status);
      EXPECT_EQ(reply->content_type, "application/json");
      EXPECT_TRUE(nlohmann::json::parse(reply->body).at("error").is_string());
      if (*c.status != 405) {
        EXPECT_FALSE(client.read().has_value()) << "answered past a bad request";
      }
    }
    expect_still_serving();
  }
}

TEST_F(ServerTest, HeaderLimitCountsEveryByteReadHoweverItArrives) {
  // Empty fields in whole lines, a piece at a time: each piece alone is far below the limit.
  app::ServerOptions options;
  options.header_limit = 4096;
  start(options);
  Client client(port_);
  client.send_raw("GET /api/models HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n");
  std::string piece;
  for (int i = 0; i < 128; ++i) piece += "A:\r\n";
  for (int i = 0; i < 64; ++i) {  // 32 KiB in all
    client.send_raw(piece);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const auto reply = client.read();
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->status, 431u);
  expect_still_serving();
}

TEST_F(ServerTest, SlowHeadersAreCutAtTheHeaderDeadline) {
  app::ServerOptions options;
  options.header_timeout = std::chrono::milliseconds(400);
  options.idle_timeout = std::chrono::milliseconds(1500);
  start(options);
  // A byte every 100 ms keeps the connection busy but does not make the header arrive.
  Client slow(port_);
  slow.send_raw("GET /api/models HTTP/1.1\r\n");
  const auto sent = std::chrono::steady_clock::now();
  for (int i = 0; i < 10; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    slow.send_raw("X");
  }
  EXPECT_FALSE(slow.read().has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(1400));
  // An idle keep-alive connection waits longer than a header may take, and is then closed.
  Client idle(port_);
  EXPECT_EQ(idle.get("/api/models").status, 200u);
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  EXPECT_EQ(idle.get("/api/models").status, 200u);
  const auto idle_since = std::chrono::steady_clock::now();
  EXPECT_FALSE(idle.read().has_value());
  EXPECT_GT(std::chrono::steady_clock::now() - idle_since, std::chrono::milliseconds(1000));
}

TEST_F(ServerTest, ConnectionCapsMakeRoomByDroppingTheLongestWaiting) {
  struct Caps {
    unsigned total;
    unsigned per_client;
  };
  // The total reached, then one client address at its own cap (all clients here share one).
  for (const Caps caps : {Caps{4, 0}, Caps{100, 4}}) {
    SCOPED_TRACE(caps.total);
    TearDown();
    SetUp();
    close_gate();  // the model list needs no record; the keyframes below wait
    app::ServerOptions options;
    options.max_connections = caps.total;
    options.max_connections_per_client = caps.per_client;
    start(options);
    std::vector<std::unique_ptr<Client>> waiting;
    for (int i = 0; i < 4; ++i) {
      waiting.push_back(std::make_unique<Client>(port_));
      waiting.back()->send_raw("GET /api/models HTTP/1.1\r\n");  // a header never finished
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // A new client is served; the connection waiting longest made room for it.
    EXPECT_EQ(get(port_, "/api/models").status, 200u);
    EXPECT_FALSE(waiting.front()->read().has_value());
    EXPECT_EQ(server_->metrics()[app::Metric::ConnectionsDropped], 1u);

    // When every connection has a request in progress, a new one is answered 503 at once.
    waiting.clear();
    const auto closed = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (server_->metrics()[app::Metric::ConnectionsOpen] != 0 && std::chrono::steady_clock::now() < closed) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const std::uint64_t computed_before = server_->metrics()[app::Metric::ComputationsStarted];
    std::vector<std::future<Reply>> busy;
    for (int i = 0; i < 4; ++i) {
      const auto target = fmt::format("/api/keyframes/0x02000001?stance={}", i);
      busy.push_back(std::async(std::launch::async, [this, target] { return get(port_, target); }));
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (server_->metrics()[app::Metric::ComputationsStarted] < computed_before + 4 &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const Reply refused = get(port_, "/api/models");
    EXPECT_EQ(refused.status, 503u);
    EXPECT_EQ(refused.header(http::field::retry_after), "1");
    EXPECT_EQ(server_->metrics()[app::Metric::ConnectionsRefused], 1u);
    open_gate();
    for (auto& b : busy) EXPECT_EQ(b.get().status, 200u);
    expect_still_serving();
  }
}

TEST_F(ServerTest, ComputationsWhoseEveryClientLeftAreSkipped) {
  close_gate();
  start();
  // Every thread of the pool (both workers and the one for light work) held by computations
  // whose clients wait.
  std::vector<std::future<Reply>> held;
  for (const char* target : {"/api/lights/0x02000001", "/api/parts/0x02000001", "/api/cycles/0x02000001"}) {
    held.push_back(std::async(std::launch::async, [this, target] { return get(port_, target); }));
  }
  const auto held_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (server_->metrics()[app::Metric::ComputationsStarted] < 3 && std::chrono::steady_clock::now() < held_deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // on the threads, held by the gate
  // Queued behind them: distinct requests whose clients hang up, and one key with two waiters
  // of which only one hangs up.
  constexpr int gone = 6;
  for (int i = 0; i < gone; ++i) {
    Client c(port_);
    c.send_raw(fmt::format("GET /api/keyframes/0x02000001?stance={} HTTP/1.1\r\nHost: x\r\n\r\n", i + 1));
    // Hangs up once its computation is queued (one sent and closed at once may not get so far).
    const auto queued = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (server_->metrics()[app::Metric::ComputationsStarted] < static_cast<std::uint64_t>(3 + i + 1) &&
           std::chrono::steady_clock::now() < queued) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  const std::string kept = "/api/keyframes/0x02000001?command=7";
  auto stays = std::async(std::launch::async, [this, &kept] { return get(port_, kept); });
  {
    Client leaves(port_);
    leaves.send_raw(fmt::format("GET {} HTTP/1.1\r\nHost: x\r\n\r\n", kept));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (server_->metrics()[app::Metric::Joined] < 1 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (server_->metrics()[app::Metric::ClientsGone] < gone + 1 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(server_->metrics()[app::Metric::ClientsGone], std::uint64_t{gone + 1});
  open_gate();
  for (auto& h : held) EXPECT_EQ(h.get().status, 200u);
  EXPECT_EQ(stays.get().status, 200u);  // its computation ran for the waiter that stayed
  const app::ServerMetrics m = server_->metrics();
  EXPECT_EQ(m[app::Metric::ComputationsStarted], std::uint64_t{3 + gone + 1});
  EXPECT_EQ(m[app::Metric::ComputationsSkipped], std::uint64_t{gone});
  // A request for a skipped key computes it afresh.
  EXPECT_EQ(get(port_, "/api/keyframes/0x02000001?stance=1").status, 200u);
}

TEST_F(ServerTest, StopsWithinItsGraceWhileAComputationHangs) {
  close_gate();
  start();
  auto waiting = std::async(std::launch::async, [this] { return get(port_, "/api/lights/0x02000001"); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (server_->metrics()[app::Metric::ComputationsStarted] < 1 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // on a worker, held by the gate
  const auto stopping = std::chrono::steady_clock::now();
  EXPECT_FALSE(server_->stop(std::chrono::milliseconds(200)));
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(2));
  open_gate();  // the destructor waits for the computation
  server_.reset();
  EXPECT_EQ(waiting.get().status, 0u);  // closed unanswered
}

TEST_F(ServerTest, KeepAliveServesPipelinedRequestsInOrder) {
  start();
  Client client(port_);
  client.send_raw(
      "GET /api/models HTTP/1.1\r\nHost: x\r\n\r\n"
      "GET /api/nothing HTTP/1.1\r\nHost: x\r\n\r\n"
      "GET /viewer/main.js HTTP/1.1\r\nHost: x\r\n\r\n"
      "HEAD /api/lights/0x02000001 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  std::vector<unsigned> statuses;
  for (int i = 0; i < 3; ++i) statuses.push_back(client.read().value_or(Reply{}).status);
  const auto head = client.read_head();
  ASSERT_TRUE(head.has_value());
  EXPECT_EQ(head->content_type, "application/json");
  EXPECT_EQ(statuses, (std::vector<unsigned>{200, 404, 200}));
  EXPECT_FALSE(client.read().has_value());  // closed as asked
}

TEST_F(ServerTest, ConcurrentIdenticalRequestsShareOneComputationAndItsAnswerIsKept) {
  // With the cache, the next request after the overlap is answered from it; without, it
  // computes afresh and fetches as much as all the overlapping requests did together.
  for (const std::size_t cache_bytes : {std::size_t{1} << 20, std::size_t{0}}) {
    SCOPED_TRACE(cache_bytes);
    TearDown();
    SetUp();
    close_gate();
    app::ServerOptions options;
    options.cache_bytes = cache_bytes;
    start(options);
    constexpr int n = 12;
    std::vector<std::future<Reply>> replies;
    for (int i = 0; i < n; ++i) {
      replies.push_back(std::async(std::launch::async, [this] { return get(port_, "/api/lights/0x02000001"); }));
    }
    // Every request has reached the map (one started the computation, the rest joined it) while
    // the computation waits on the gate.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (server_->metrics()[app::Metric::Joined] < n - 1 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(server_->metrics()[app::Metric::ComputationsStarted], 1u);
    EXPECT_EQ(server_->metrics()[app::Metric::Joined], std::uint64_t{n - 1});
    // A slow computation stalls nobody else.
    EXPECT_EQ(get(port_, "/api/models").status, 200u);

    open_gate();
    std::vector<std::string> bodies;
    for (auto& r : replies) {
      const Reply reply = r.get();
      EXPECT_EQ(reply.status, 200u);
      bodies.push_back(reply.body);
    }
    for (const auto& b : bodies) EXPECT_EQ(b, bodies.front());
    const int shared_fetches = source_->fetches.load();

    const bool cached = cache_bytes != 0;
    EXPECT_EQ(get(port_, "/api/lights/0x02000001").body, bodies.front());
    EXPECT_EQ(source_->fetches.load(), (cached ? 1 : 2) * shared_fetches);
    const auto metrics = nlohmann::json::parse(get(port_, "/api/metrics").body);
    EXPECT_EQ(metrics.at("computations_started"), cached ? 2 : 3);  // the lights once or twice, the model list
    EXPECT_EQ(metrics.at("joined"), n - 1);
    EXPECT_EQ(metrics.at("cache_hits"), cached ? 1 : 0);
    EXPECT_EQ(metrics.at("cache_misses"), cached ? n + 1 : n + 2);
    EXPECT_EQ(metrics.at("errors"), 0);
    EXPECT_EQ(metrics.at("requests"), n + 3);  // the metrics request counts itself
  }
}

TEST_F(ServerTest, TagsCompressesAndRevalidatesAnswers) {
  start(app::sample_world_view());
  Client client(port_);
  const std::string keyframes = "/api/keyframes/0x0200A001";
  const Reply plain = client.get(keyframes);
  ASSERT_EQ(plain.status, 200u) << plain.body;
  const std::string etag = plain.header(http::field::etag);
  ASSERT_EQ(etag.size(), 34u) << etag;
  EXPECT_EQ(plain.header(http::field::cache_control), "no-cache");
  EXPECT_EQ(plain.header(http::field::vary), "Accept-Encoding");
  EXPECT_EQ(plain.header(http::field::content_encoding), "");

  const Reply gz = client.get(keyframes, {{http::field::accept_encoding, "gzip, deflate, br"}});
  EXPECT_EQ(gz.status, 200u);
  EXPECT_EQ(gz.header(http::field::content_encoding), "gzip");
  EXPECT_EQ(gz.header(http::field::vary), "Accept-Encoding");
  EXPECT_NE(gz.header(http::field::etag), etag);
  EXPECT_LT(gz.body.size(), plain.body.size() / 4);
  EXPECT_EQ(gz.body.substr(0, 2), "\x1f\x8b");

  // A validator names the form the request would get: the plain form's tag revalidates a request
  // without gzip, the gzip form's one with it (304, no body, that tag and the caching fields
  // again); either tag for the other form is a full answer.
  const std::string gz_tag = gz.header(http::field::etag);
  struct Revalidation {
    std::string tag;
    bool gzip;
    unsigned status;
  };
  for (const Revalidation& r : {Revalidation{etag, false, 304}, Revalidation{gz_tag, true, 304},
                                Revalidation{"\"x\", W/" + etag, false, 304}, Revalidation{etag, true, 200},
                                Revalidation{gz_tag, false, 200}}) {
    SCOPED_TRACE(r.tag + (r.gzip ? " with gzip" : ""));
    const Reply again = r.gzip ? client.get(keyframes, {{http::field::if_none_match, r.tag},
                                                        {http::field::accept_encoding, "gzip"}})
                               : client.get(keyframes, {{http::field::if_none_match, r.tag}});
    EXPECT_EQ(again.status, r.status);
    EXPECT_EQ(again.header(http::field::etag), r.gzip ? gz_tag : etag);
    EXPECT_EQ(again.header(http::field::cache_control), "no-cache");
    EXPECT_EQ(again.header(http::field::vary), "Accept-Encoding");
    if (r.status == 304) {
      EXPECT_TRUE(again.body.empty());
    }
  }
  EXPECT_EQ(client.get(keyframes, {{http::field::if_none_match, "\"stale\""}}).status, 200u);

  // HEAD: the same fields as GET, the body's length, no body.
  for (const bool gzip : {false, true}) {
    SCOPED_TRACE(gzip);
    const std::string_view accept = gzip ? "gzip" : "identity";
    const Reply got = client.get(keyframes, {{http::field::accept_encoding, accept}});
    const Reply head = client.head(keyframes, {{http::field::accept_encoding, accept}});
    EXPECT_EQ(head.status, 200u);
    for (const auto f : {http::field::etag, http::field::content_type, http::field::cache_control, http::field::vary,
                         http::field::content_encoding}) {
      EXPECT_EQ(head.header(f), got.header(f));
    }
    EXPECT_EQ(head.header(http::field::content_length), std::to_string(got.body.size()));
  }

  // The viewer's files and three.js: a max-age beside the tag; images and glTF are not
  // compressed and do not vary.
  const Reply js = client.get("/viewer/main.js", {{http::field::accept_encoding, "gzip"}});
  EXPECT_EQ(js.status, 200u);
  EXPECT_TRUE(js.header(http::field::cache_control).starts_with("public, max-age=")) << js.header(http::field::cache_control);
  EXPECT_EQ(js.header(http::field::etag).size(), 34u);  // too small to compress
  const Reply three = client.get("/node_modules/three/build/three.module.js");
  EXPECT_TRUE(three.header(http::field::cache_control).starts_with("public, max-age="));
  const std::string surface = fmt::format("/api/surface/0x{:08X}/pixels.png", app::sample_world_view().surfaces.front());
  for (const std::string& binary : {surface, std::string("/api/export/0x0200A001.glb")}) {
    SCOPED_TRACE(binary);
    const Reply r = client.get(binary, {{http::field::accept_encoding, "gzip"}});
    EXPECT_EQ(r.status, 200u);
    EXPECT_EQ(r.header(http::field::content_encoding), "");
    EXPECT_EQ(r.header(http::field::vary), "");
    EXPECT_EQ(r.header(http::field::cache_control), "no-cache");
    EXPECT_EQ(client.get(binary, {{http::field::if_none_match, r.header(http::field::etag)}}).status, 304u);
  }
  // Errors and metrics are never cached by anyone.
  EXPECT_EQ(client.get("/api/keyframes/0x02FFFFFF").header(http::field::cache_control), "no-store");
  EXPECT_EQ(client.get("/api/metrics").header(http::field::cache_control), "no-store");
}

TEST_F(ServerTest, StaticFilesFollowEditsAndNeverALinkOut) {
  start();
  Client client(port_);
  EXPECT_EQ(client.get("/viewer/main.js").body, "export {};");
  std::ofstream(static_root_ / "viewer/main.js") << "export const edited = true;";
  EXPECT_EQ(client.get("/viewer/main.js").body, "export const edited = true;");
  // The same path turned into a link out of the viewer's folder is no longer served.
  fs::remove(static_root_ / "viewer/main.js");
  fs::create_symlink(static_root_ / "package.json", static_root_ / "viewer/main.js");
  EXPECT_EQ(client.get("/viewer/main.js").status, 404u);
}

TEST_F(ServerTest, SurfaceAnswersShareOneComputation) {
  start(app::sample_world_view());
  Client client(port_);
  const std::string surface = fmt::format("/api/surface/0x{:08X}", app::sample_world_view().surfaces.front());
  for (const char* image : {"", "/pixels.png", "/normal.png", "/height.png", "/thumb.png"}) {
    EXPECT_EQ(client.get(surface + image).status, 200u) << image;
  }
  EXPECT_EQ(server_->metrics()[app::Metric::SurfaceComputations], 1u);
  EXPECT_EQ(server_->metrics()[app::Metric::ComputationsStarted], 5u);
  // The thumbnail of this 256 x 256 surface is 128 x 128 (the PNG header's width and height).
  const std::string thumb = client.get(surface + "/thumb.png").body;
  ASSERT_GT(thumb.size(), 24u);
  const auto be32 = [&](std::size_t at) {
    return std::uint32_t{static_cast<std::uint8_t>(thumb[at])} << 24 | std::uint32_t{static_cast<std::uint8_t>(thumb[at + 1])} << 16 |
           std::uint32_t{static_cast<std::uint8_t>(thumb[at + 2])} << 8 | static_cast<std::uint8_t>(thumb[at + 3]);
  };
  EXPECT_EQ(thumb.substr(12, 4), "IHDR");
  EXPECT_EQ(be32(16), 128u);
  EXPECT_EQ(be32(20), 128u);
  // A palette is another surface (whether or not this one can show it).
  (void)client.get(surface + "/pixels.png?palette=0x0400A002");
  EXPECT_EQ(server_->metrics()[app::Metric::SurfaceComputations], 2u);
}

TEST_F(ServerTest, StaysWithinItsCacheBound) {
  app::ServerOptions options;
  options.cache_bytes = 256 * 1024;  // fewer bytes than the answers below
  start(app::sample_world_view(), options);
  const app::World world = app::sample_world_view();
  std::vector<std::string> targets;
  for (const auto& m : world.models) targets.push_back(fmt::format("/api/keyframes/0x{:08X}", m.did));
  for (const auto did : world.surfaces) targets.push_back(fmt::format("/api/surface/0x{:08X}", did));
  Client client(port_);
  std::map<std::string, std::string> first;
  for (int round = 0; round < 2; ++round) {
    for (const auto& t : targets) {
      const Reply r = client.get(t);
      ASSERT_EQ(r.status, 200u) << t;
      if (round == 0) first[t] = r.body;
      EXPECT_EQ(r.body, first[t]) << t;
    }
  }
  const app::ServerMetrics m = server_->metrics();
  EXPECT_GT(m[app::Metric::CacheEvictions], 0u);
  EXPECT_LE(m[app::Metric::CacheBytes], m[app::Metric::CacheCapacityBytes]);
  EXPECT_GT(m[app::Metric::CacheEntries], 0u);
}

TEST_F(ServerTest, ExposesPrometheusMetrics) {
  start();
  Client client(port_);
  EXPECT_EQ(client.get("/api/lights/0x02000001").status, 200u);
  EXPECT_EQ(client.get("/api/lights/0x02000001").status, 200u);
  EXPECT_EQ(client.get("/api/lights/0x7F000001").status, 404u);
  EXPECT_EQ(client.get("/no/such/thing").status, 404u);
  const Reply r = client.get("/metrics");
  ASSERT_EQ(r.status, 200u);
  EXPECT_EQ(r.content_type, "text/plain; version=0.0.4; charset=utf-8");
  // Every sample line is "name{labels} value" or "name value", after its family's HELP and TYPE.
  std::map<std::string, std::string> samples;
  std::set<std::string> typed;
  std::istringstream lines(r.body);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("# TYPE ")) typed.insert(line.substr(7, line.find(' ', 7) - 7));
    if (line.starts_with("#")) continue;
    const std::size_t space = line.rfind(' ');
    ASSERT_NE(space, std::string::npos) << line;
    samples[line.substr(0, space)] = line.substr(space + 1);
  }
  EXPECT_EQ(samples["vantrel_requests_total{endpoint=\"lights\",status=\"200\"}"], "2");
  EXPECT_EQ(samples["vantrel_requests_total{endpoint=\"lights\",status=\"404\"}"], "1");
  EXPECT_EQ(samples["vantrel_requests_total{endpoint=\"other\",status=\"404\"}"], "1");
  EXPECT_EQ(samples["vantrel_computations_started_total"], "1");
  EXPECT_EQ(samples["vantrel_cache_hits_total"], "1");
  EXPECT_EQ(samples["vantrel_request_duration_seconds_count"], "4");
  EXPECT_EQ(samples["vantrel_request_duration_seconds_bucket{le=\"+Inf\"}"], "4");
  for (const char* family : {"vantrel_requests_total", "vantrel_computations_started_total",
                             "vantrel_computations_joined_total", "vantrel_cache_hits_total",
                             "vantrel_cache_misses_total", "vantrel_cache_evictions_total", "vantrel_cache_bytes",
                             "vantrel_request_duration_seconds"}) {
    EXPECT_TRUE(typed.contains(family)) << family;
  }
}

TEST_F(ServerTest, AnswersEveryEndpointOnTheSampleWorld) {
  start(app::sample_world_view());
  const auto models = nlohmann::json::parse(get(port_, "/api/models").body);
  ASSERT_FALSE(models.at("models").empty());
  ASSERT_FALSE(models.at("surfaces").empty());
  Client client(port_);
  for (const auto& m : models["models"]) {
    const std::string did = std::to_string(m.at("did").get<std::uint32_t>());
    SCOPED_TRACE(did);
    for (const char* endpoint : {"/api/keyframes/", "/api/parts/", "/api/lights/"}) {
      const Reply r = client.get(endpoint + did);
      EXPECT_EQ(r.status, 200u) << endpoint << r.body;
      EXPECT_EQ(r.content_type, "application/json");
    }
    const Reply glb = client.get("/api/export/" + did + ".glb");
    EXPECT_EQ(glb.status, 200u) << glb.body;
    EXPECT_EQ(glb.content_type, "model/gltf-binary");
    EXPECT_EQ(glb.body.substr(0, 4), "glTF");
  }
  for (const auto& s : models["surfaces"]) {
    const std::string did = std::to_string(s.get<std::uint32_t>());
    SCOPED_TRACE(did);
    const auto surface = nlohmann::json::parse(client.get("/api/surface/" + did).body);
    EXPECT_GT(surface.at("width").get<int>(), 0);
    const Reply r = client.get("/api/surface/" + did + "/pixels.png");
    EXPECT_EQ(r.status, 200u) << r.body;
    EXPECT_EQ(r.content_type, "image/png");
    EXPECT_EQ(r.body.substr(0, 8), "\x89PNG\r\n\x1a\n");
  }
  expect_errors(port_, {{"/api/keyframes/0x02FFFFFF", 404, "not found"},
                        {"/api/parts/0x01FFFFFF", 404, "not found"},
                        {"/api/export/0x02FFFFFF.glb", 404, "not found"},
                        {"/api/surface/0x08FFFFFF/pixels.png", 404, "0x08FFFFFF"},
                        {"/api/surface/0x08FFFFFF", 404, "0x08FFFFFF"},
                        {"/api/surface/0x02000001", 404, "0x02000001"},
                        {"/api/surface/0x0800A00F?palette=0x0400FFFF", 422,
                         "surface 0x0800A00F: palette 0x0400FFFF: File ID 0400FFFF not found in provider"},
                        {"/api/surface/0x08000001/pixels.png?overlay=0x04000001:0:300", 400, "overlay"}});
}

// A light computation never waits behind heavy ones: with every worker held by glTF exports, the
// cycles of the model are answered all the same.
TEST_F(ServerTest, LightComputationsDoNotWaitBehindHeavyOnes) {
  close_gate();
  start();
  std::vector<std::future<Reply>> heavy;
  for (int stance = 1; stance <= 4; ++stance) {
    heavy.push_back(std::async(std::launch::async, [this, stance] {
      return get(port_, fmt::format("/api/export/0x02000001.glb?stance={}", stance));
    }));
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (server_->metrics()[app::Metric::ComputationsStarted] < 4 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The light computation reads a record too: it passes the gate once opened, but it is started
  // at once, not after the exports.
  auto light = std::async(std::launch::async, [this] { return get(port_, "/api/models"); });
  EXPECT_EQ(light.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(light.get().status, 200u);
  open_gate();
  for (auto& h : heavy) EXPECT_EQ(h.get().status, 200u);
}

// A missing record stays missing: its refusal is kept, and the same request (in any spelling of
// its key) is answered from it without a computation.
TEST_F(ServerTest, KeepsRefusalsOfMissingRecords) {
  start();
  Client client(port_);
  EXPECT_EQ(client.get("/api/keyframes/0x02000404").status, 404u);
  EXPECT_EQ(client.get("/api/keyframes/0x02000404?stance=0").status, 404u);
  EXPECT_EQ(client.get("/api/keyframes/0x02000404?motion_table=0").status, 404u);
  const app::ServerMetrics m = server_->metrics();
  EXPECT_EQ(m[app::Metric::ComputationsStarted], 1u);
  EXPECT_EQ(m[app::Metric::RefusalHits], 2u);
}

// List fields sent on several lines count as one list.
TEST_F(ServerTest, ReadsListFieldsOverSeveralLines) {
  start(app::sample_world_view());
  Client client(port_);
  const std::string target = "/api/keyframes/0x0200A001";
  const Reply gz = client.get(target, {{http::field::accept_encoding, "gzip"}});
  ASSERT_EQ(gz.status, 200u);
  const std::string tag = gz.header(http::field::etag);
  client.send_raw(fmt::format("GET {} HTTP/1.1\r\nHost: x\r\nAccept-Encoding: br\r\nAccept-Encoding: gzip\r\n"
                              "If-None-Match: \"other\"\r\nIf-None-Match: {}\r\n\r\n",
                              target, tag));
  const auto again = client.read();
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->status, 304u);
  EXPECT_EQ(again->header(http::field::etag), tag);
}

// Past the memory bound, the answers being sent keep their place and a request that would
// compute a new answer is told to come back: 503 with Retry-After.
TEST_F(ServerTest, AnswersBeingSentBoundTheMemory) {
  app::ServerOptions options;
  options.memory_bytes = 64 * 1024;  // less than one answer below
  start(app::sample_world_view(), options);
  // A client that asks for a large answer and reads none of it holds it.
  Client holder(port_);
  holder.shrink_receive_buffer();
  for (int i = 0; i < 4; ++i) holder.send_raw("GET /api/surface/0x0800A001 HTTP/1.1\r\nHost: x\r\n\r\n");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (server_->metrics()[app::Metric::AnswersHeldBytes] == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_GT(server_->metrics()[app::Metric::AnswersHeldBytes], options.memory_bytes);
  const Reply refused = get(port_, "/api/keyframes/0x0200A002");
  EXPECT_EQ(refused.status, 503u);
  EXPECT_EQ(refused.header(http::field::retry_after), "1");
  EXPECT_EQ(server_->metrics()[app::Metric::MemoryRefused], 1u);
}
