#pragma once
// The `vantrel` command-line tool, callable in-process: main() is run_cli over std::cout and
// std::cerr, and the tests drive it with string streams.
//
// Every command prints one JSON document (json_shapes.hpp) on `out`. Exit status 0 on success;
// 1 when a record cannot be loaded or an operation fails (its text on `err`); 2 for bad arguments
// (usage on `err`). Hostile records never crash it: they end in status 1 or in a document whose
// broken pieces are simply absent.

#include <cstdint>
#include <optional>
#include <ostream>
#include <string_view>

namespace vantrel::app {

[[nodiscard]] int run_cli(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

// A DID or other 32-bit number as the tool accepts it: "0x" followed by 1 to 8 hexadecimal
// digits, or decimal digits up to 4294967295. Anything else (signs, spaces, empty) is nothing.
[[nodiscard]] std::optional<std::uint32_t> parse_did(std::string_view text) noexcept;

}  // namespace vantrel::app
