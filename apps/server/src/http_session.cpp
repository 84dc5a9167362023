#include "http_session.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <iterator>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_prefix.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/optional.hpp>
#include <fmt/format.h>

#include "vantrel/app/json_shapes.hpp"
#include "vantrel/app/limits.hpp"

namespace vantrel::app {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

ServedAnswer failure_answer(unsigned status, std::string message) {
  return std::unexpected(ApiFailure{status, std::move(message)});
}

// A request body, read and dropped as it arrives: the server answers GET and HEAD only, whose
// bodies mean nothing, so none is kept (the body limit still bounds how much is read).
struct DiscardBody {
  struct value_type {};
  class reader {
   public:
    template <bool IsRequest, class Fields>
    reader(http::header<IsRequest, Fields>&, value_type&) {}
    void init(const boost::optional<std::uint64_t>&, boost::system::error_code& ec) { ec = {}; }
    template <class Buffers>
    std::size_t put(const Buffers& buffers, boost::system::error_code& ec) {
      ec = {};
      return asio::buffer_size(buffers);
    }
    void finish(boost::system::error_code& ec) { ec = {}; }
  };
};

// Transfer codings other than a single "chunked" are not understood: their body's length is
// unknown, so such a request is refused rather than read as if it had none.
bool unsupported_transfer_coding(const http::request<DiscardBody>& req) {
  const auto [first, last] = req.equal_range(http::field::transfer_encoding);
  if (first == last) return false;
  if (std::next(first) != last) return true;
  std::string_view v(first->value().data(), first->value().size());
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  return !beast::iequals(v, "chunked");
}

// A list field's value: its field lines joined by ", " (in `joined` when there are several).
std::string_view field_value(const http::request<DiscardBody>& req, http::field f, std::string& joined) {
  const auto [first, last] = req.equal_range(f);
  if (first == last) return {};
  if (std::next(first) == last) return std::string_view(first->value().data(), first->value().size());
  joined.clear();
  for (auto it = first; it != last; ++it) {
    if (!joined.empty()) joined += ", ";
    joined.append(it->value().data(), it->value().size());
  }
  return joined;
}

// The parts of a request that shape its answer.
struct RequestView {
  unsigned version = 11;
  bool head = false;
  bool keep_alive = false;
  bool gzip = false;  // accepts gzip
  std::string_view if_none_match;
};

// The answer's header block, written into `out` (reused between requests). Returns the body to
// send after it (empty for HEAD and 304) and the status sent.
std::pair<std::string_view, unsigned> render_head(std::string& out, const RequestView& rq, const ServedAnswer& answer,
                                                  const std::string& error_body) {
  out.clear();
  auto it = std::back_inserter(out);
  const auto status_line = [&](unsigned status) {
    fmt::format_to(it, "HTTP/1.1 {} ", status);
    const auto reason = http::obsolete_reason(static_cast<http::status>(status));
    out.append(reason.data(), reason.size());
    out += "\r\n";
  };
  const auto connection = [&] {
    if (!rq.keep_alive) {
      out += "Connection: close\r\n";
    } else if (rq.version < 11) {
      out += "Connection: keep-alive\r\n";
    }
  };
  if (!answer) {
    const unsigned status = answer.error().status;
    status_line(status);
    fmt::format_to(it, "Content-Type: application/json\r\nCache-Control: no-store\r\nContent-Length: {}\r\n",
                   error_body.size());
    if (status == 503) out += "Retry-After: 1\r\n";
    connection();
    out += "\r\n";
    return {rq.head ? std::string_view{} : std::string_view(error_body), status};
  }
  const StoredResponse& r = **answer;
  const bool tagged = !r.etag.empty();
  // The form this request gets, and its tag: a validator is compared with the tag of that form.
  const bool gzip = rq.gzip && !r.gzip_body.empty();
  const std::string_view body = gzip ? r.gzip_body : r.body;
  const bool not_modified =
      tagged && !rq.if_none_match.empty() && none_match_hits(rq.if_none_match, gzip ? r.gzip_etag : r.etag);
  status_line(not_modified ? 304 : 200);
  if (!not_modified) fmt::format_to(it, "Content-Type: {}\r\n", r.content_type);
  if (tagged) fmt::format_to(it, "ETag: {}\r\n", gzip ? r.gzip_etag : r.etag);
  if (!tagged) {
    out += "Cache-Control: no-store\r\n";
  } else if (r.max_age.count() > 0) {
    fmt::format_to(it, "Cache-Control: public, max-age={}\r\n", r.max_age.count());
  } else {
    out += "Cache-Control: no-cache\r\n";
  }
  if (r.varies_by_encoding) out += "Vary: Accept-Encoding\r\n";
  if (!not_modified) {
    if (gzip) out += "Content-Encoding: gzip\r\n";
    fmt::format_to(it, "Content-Length: {}\r\n", body.size());
  }
  connection();
  out += "\r\n";
  return {rq.head || not_modified ? std::string_view{} : body, not_modified ? 304u : 200u};
}

}  // namespace

void refuse(tcp::socket& socket) {
  static constexpr std::string_view body = R"({"error":"too many connections; try again"})";
  static const std::string answer = fmt::format(
      "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\nCache-Control: no-store\r\n"
      "Retry-After: 1\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
      body.size(), body);
  boost::system::error_code ignored;
  socket.non_blocking(true, ignored);
  socket.write_some(asio::buffer(answer), ignored);
  socket.shutdown(tcp::socket::shutdown_send, ignored);
  socket.close(ignored);
}

namespace {

// The requests of one connection, read, answered and written in turn.
class Session {
 public:
  explicit Session(SessionServices& s) : services(s) {}

  // The answer to a routed GET or HEAD; nullopt when the client left while it was computed.
  // (The route by reference: GCC 12 destroys by-value coroutine parameters of class type twice.)
  asio::awaitable<std::optional<ServedAnswer>> answer(beast::tcp_stream& stream, Route& route) {
    if (auto* refused = std::get_if<ApiFailure>(&route.what)) co_return ServedAnswer(std::unexpected(std::move(*refused)));
    if (const auto* metrics = std::get_if<MetricsRequest>(&route.what)) co_return services.metrics(metrics->prometheus);
    co_return co_await services.answers.answer(stream.socket(), std::get<ApiJob>(route.what));
  }

  // Writes one answer; false when the connection is gone. Counts the answer.
  asio::awaitable<bool> reply(beast::tcp_stream& stream, std::string& head, const RequestView& rq,
                              const ServedAnswer& answer, std::string_view endpoint,
                              std::chrono::steady_clock::time_point started) {
    std::string error_body;
    if (!answer) {
      services.counters.add(Metric::Errors);
      error_body = error_json(answer.error().message);
    }
    const auto [body, status] = render_head(head, rq, answer, error_body);
    if (status == 304) services.counters.add(Metric::NotModified);
    // While it goes out, the answer counts against the memory bound.
    const Answers::Hold hold = answer && !body.empty() ? services.answers.hold(*answer) : Answers::Hold{};
    const std::array<asio::const_buffer, 2> buffers{asio::buffer(head), asio::buffer(body.data(), body.size())};
    const auto [ec, written] = co_await send(stream, buffers);
    services.counters.add(Metric::BytesSent, written);
    services.log.record(endpoint, status, std::chrono::steady_clock::now() - started);
    co_return !ec;
  }

  // Writes the buffers a piece at a time: each piece must leave within write_grace plus its size at
  // the lowest rate a client may read at, so that a slow reader gets its whole answer and a stalled
  // one is cut off; meanwhile a write that makes no progress lets its connection count as waiting.
  asio::awaitable<std::pair<boost::system::error_code, std::size_t>> send(
      beast::tcp_stream& stream, const std::array<asio::const_buffer, 2>& buffers) {
    services.connections.set_writing(*connection_, true);
    beast::buffers_suffix<std::array<asio::const_buffer, 2>> rest(buffers);
    boost::system::error_code ec;
    std::size_t written = 0;
    const double rate = static_cast<double>(std::max<std::size_t>(services.options.min_send_rate, 1));
    while (!ec && beast::buffer_bytes(rest) != 0) {
      const std::size_t piece = std::min(beast::buffer_bytes(rest), send_piece_bytes);
      stream.expires_after(write_grace + std::chrono::milliseconds(static_cast<std::int64_t>(1000.0 * static_cast<double>(piece) / rate)));
      auto [piece_ec, n] = co_await asio::async_write(stream, beast::buffers_prefix(piece, rest), use_tuple);
      ec = piece_ec;
      written += n;
      rest.consume(n);
      services.connections.progress(*connection_);
    }
    services.connections.set_writing(*connection_, false);
    co_return std::pair{ec, written};
  }

  // After an error answer: stop sending, then read and drop what the client still sends (for a
  // short while and a bounded amount), so that closing does not reset the connection before the
  // client has read the answer.
  static asio::awaitable<void> linger(beast::tcp_stream& stream) {
    boost::system::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream.expires_after(linger_time);
    std::array<char, 4096> sink{};
    for (std::size_t total = 0; total < linger_bytes;) {
      auto [ec, n] = co_await stream.async_read_some(asio::buffer(sink), use_tuple);
      if (ec) break;
      total += n;
    }
  }

  // Reads a request's header into the parser, by `deadline`. Every byte read counts against
  // the header limit, whatever the fields hold (the parser alone bounds only what one call
  // sees). Bytes after the header stay in the buffer.
  asio::awaitable<boost::system::error_code> read_header(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                                         http::request_parser<DiscardBody>& parser,
                                                         std::chrono::steady_clock::time_point deadline) {
    std::size_t taken = 0;  // header bytes the parser has consumed
    for (;;) {
      if (buffer.size() != 0) {
        boost::system::error_code ec;
        const std::size_t used = parser.put(buffer.data(), ec);
        buffer.consume(used);
        taken += used;
        if (parser.is_header_done()) co_return boost::system::error_code{};
        if (ec && ec != http::error::need_more) co_return ec;
      }
      if (taken + buffer.size() >= services.options.header_limit) co_return http::error::header_limit;
      stream.expires_at(deadline);
      const std::size_t room = services.options.header_limit - taken - buffer.size();
      auto [ec, n] = co_await stream.async_read_some(buffer.prepare(room), use_tuple);
      buffer.commit(n);
      if (ec == asio::error::eof && parser.got_some()) co_return http::error::partial_message;
      if (ec) co_return ec;
    }
  }

  // Reads the next request whole: waits up to the idle time for its first byte (a new
  // connection: up to the header time), then reads header and body within the header time.
  asio::awaitable<boost::system::error_code> read_request(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                                          http::request_parser<DiscardBody>& parser, bool first) {
    auto deadline = std::chrono::steady_clock::now() + services.options.header_timeout;
    if (buffer.size() == 0) {
      if (first) {
        stream.expires_at(deadline);
      } else {
        stream.expires_after(services.options.idle_timeout);
      }
      auto [ec, n] = co_await stream.async_read_some(buffer.prepare(services.options.header_limit), use_tuple);
      buffer.commit(n);
      if (ec == asio::error::eof) co_return http::error::end_of_stream;
      if (ec) co_return ec;
      if (!first) deadline = std::chrono::steady_clock::now() + services.options.header_timeout;
    }
    if (auto ec = co_await read_header(stream, buffer, parser, deadline); ec) co_return ec;
    if (parser.is_done() || unsupported_transfer_coding(parser.get())) co_return boost::system::error_code{};
    stream.expires_at(deadline);
    auto [ec, n] = co_await http::async_read(stream, buffer, parser, use_tuple);
    co_return ec;
  }

  asio::awaitable<void> run(tcp::socket socket, std::shared_ptr<Connection> connection,
                            std::shared_ptr<SessionSlot> slot) {
    beast::tcp_stream stream(std::move(socket));
    slot->stream = &stream;
    connection_ = connection.get();
    // However the session ends (or is destroyed with its loop), its place is given back.
    struct Leave {
      ConnectionRegistry& registry;
      Connection& connection;
      SessionSlot& slot;
      ~Leave() {
        slot.stream = nullptr;
        registry.remove(connection);
      }
    } leave_registry{services.connections, *connection, *slot};
    {
      // Each answer goes out in one write: send it at once rather than wait for the previous ACK.
      boost::system::error_code ignored;
      stream.socket().set_option(tcp::no_delay(true), ignored);
      // The kernel's copy of an unread answer is bounded per connection as well.
      stream.socket().set_option(asio::socket_base::send_buffer_size(static_cast<int>(socket_send_buffer_bytes)), ignored);
    }
    // Bounded: a header at most, and a piece of a body that is dropped as it is read.
    beast::flat_buffer buffer(services.options.header_limit + 64 * 1024);
    std::string head;  // the answer's header block, reused
    head.reserve(512);
    std::string accept_encoding;  // list fields sent on several lines, joined (reused)
    std::string if_none_match;
    for (bool first = true;; first = false) {
      http::request_parser<DiscardBody> parser;
      parser.header_limit(static_cast<std::uint32_t>(services.options.header_limit));
      parser.body_limit(services.options.body_limit);
      const boost::system::error_code ec = co_await read_request(stream, buffer, parser, first);
      services.connections.set_waiting(*connection, false);
      if (ec) {
        // Nothing to answer when the client left, went quiet or stopped mid-request; otherwise
        // say what was wrong and close (the stream position is unknown after a bad request).
        if (ec == http::error::end_of_stream || ec == http::error::partial_message || ec == beast::error::timeout ||
            ec == asio::error::operation_aborted || ec.category() == asio::error::get_system_category() ||
            ec == asio::error::eof) {
          break;
        }
        const bool header = ec == http::error::header_limit || (ec == http::error::buffer_overflow && !parser.is_header_done());
        const bool body = ec == http::error::body_limit || ec == http::error::buffer_overflow;
        services.counters.add(Metric::Requests);
        const unsigned status = header ? 431 : body ? 413 : 400;
        const std::string message = header ? "request header too large"
                                    : body ? "request body too large"
                                           : fmt::format("malformed request: {}", ec.message());
        const ServedAnswer failure = failure_answer(status, message);
        const RequestView rq;
        const bool written = co_await reply(stream, head, rq, failure, "other", std::chrono::steady_clock::now());
        if (written) co_await linger(stream);
        break;
      }
      const auto started = std::chrono::steady_clock::now();
      services.counters.add(Metric::Requests);
      const auto& req = parser.get();
      if (unsupported_transfer_coding(req)) {
        // The body's end is unknown: answer and close without reading it as a next request.
        const ServedAnswer failure = failure_answer(501, "only the chunked transfer coding is understood");
        const bool written = co_await reply(stream, head, RequestView{}, failure, "other", started);
        if (written) co_await linger(stream);
        break;
      }
      const std::string_view target(req.target().data(), req.target().size());
      const RequestView rq{.version = req.version(),
                           .head = req.method() == http::verb::head,
                           .keep_alive = req.keep_alive(),
                           .gzip = accepts_gzip(field_value(req, http::field::accept_encoding, accept_encoding)),
                           .if_none_match = field_value(req, http::field::if_none_match, if_none_match)};
      // (No co_await inside a conditional expression: GCC 12 mishandles its temporaries.)
      std::optional<ServedAnswer> answered = failure_answer(405, "only GET and HEAD are served");
      std::string_view label = "other";
      if (req.method() == http::verb::get || req.method() == http::verb::head) {
        Route route = route_request(target, services.world, services.options.static_root);
        label = route.label;
        answered = co_await answer(stream, route);
      }
      if (!answered) break;  // the client has gone
      const bool written = co_await reply(stream, head, rq, *answered, label, started);
      if (!written || !rq.keep_alive) break;
      services.connections.set_waiting(*connection, true);
    }
    boost::system::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  }


 private:
  SessionServices& services;
  Connection* connection_ = nullptr;  // the one this session serves (set by run)
};

}  // namespace

asio::awaitable<void> serve_session(tcp::socket socket, std::shared_ptr<Connection> connection,
                                    std::shared_ptr<SessionSlot> slot, SessionServices& services) {
  Session session(services);
  co_await session.run(std::move(socket), std::move(connection), std::move(slot));
}

}  // namespace vantrel::app
