/*
 * Formats the library's two error types as text. ReadError holds a kind, a byte position, a text
 * and a list of context frames. add_context appends to that list, and both to_string and debug
 * list the frames in the order they were added. DatError holds a variant of error cases, and
 * message() and debug() each visit it with an Overloaded set of lambdas, one per alternative.
 * std::visit needs a lambda for every alternative, so adding a case to the variant also needs a
 * lambda in both functions.
 */
#include "vantrel/dat/error.hpp"

#include <fmt/format.h>

namespace vantrel::dat {

// Every short read shares the fixed short_read_text, so short reads differ only in position and
// context frames.
ReadError ReadError::short_read(std::uint64_t position) {
  return ReadError(Kind::ShortRead, position, std::string(short_read_text));
}

ReadError ReadError::message(std::uint64_t position, std::string text) {
  return ReadError(Kind::Message, position, std::move(text));
}

// Returns *this so a caller can attach its frame and pass the same error on; the file and line
// appear only in debug(), not in to_string().
ReadError& ReadError::add_context(std::string_view field, std::string_view record,
                                  std::string_view file, std::uint32_t line) {
  context_.push_back(
      {fmt::format("While parsing field '{}' in {}", field, record), std::string(file), line});
  return *this;
}

std::string ReadError::to_string() const {
  // Text "bad tag", position 12 and one frame for field 'id' in Animation gives "bad tag at byte
  // 12; While parsing field 'id' in Animation".
  std::string out = fmt::format("{} at byte {}", text_, position_);
  for (const ContextFrame& frame : context_) fmt::format_to(std::back_inserter(out), "; {}", frame.message);
  return out;
}

std::string ReadError::debug() const {
  // Doubled braces are fmt escapes that print one literal brace.
  std::string out = fmt::format("ReadError {{ kind: {}, position: {}, text: \"{}\", context: [",
                                kind_ == Kind::ShortRead ? "ShortRead" : "Message", position_, text_);
  for (std::size_t i = 0; i < context_.size(); ++i) {
    const ContextFrame& f = context_[i];
    // Puts ", " before every frame except the first, so the list has no leading or trailing
    // separator.
    fmt::format_to(std::back_inserter(out), "{}\"{}\" at {}:{}", i == 0 ? "" : ", ", f.message,
                   f.file, f.line);
  }
  out += "] }";
  return out;
}

namespace {

// Merges the lambdas into one callable whose operator() overloads are chosen by the visited
// alternative's type; aggregate template argument deduction builds it from the braced list.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

}  // namespace

// File ids print as eight uppercase hex digits, so 0x1A becomes 0000001A.
std::string DatError::message() const {
  return std::visit(
      Overloaded{
          [](const Io& e) { return fmt::format("IO error: {}", e.error.message()); },
          [](const BinRead& e) { return fmt::format("Binary read error: {}", e.error.to_string()); },
          [](const NotFound& e) { return fmt::format("File ID {:08X} not found in provider", e.file_id); },
          [](const DuplicateId& e) { return fmt::format("Duplicate File ID {:08X} detected", e.file_id); },
          [](const DuplicateNamespacedId& e) {
            return fmt::format("Duplicate namespaced file {}:{:08X} detected", e.namespace_, e.file_id);
          },
          [](const InvalidMagic& e) { return fmt::format("Invalid magic for format: {}", e.format); },
          [](const UnsupportedVersion& e) { return fmt::format("Unsupported version: {}", e.version); },
          [](const InvalidNamespace& e) { return fmt::format("Invalid namespace: {}", e.namespace_); },
          [](const Corruption& e) { return fmt::format("Corruption detected: {}", e.what); },
          [](const DecompressionFailed& e) {
            return fmt::format("Failed to recover compressed file {:08X}", e.file_id);
          },
          [](const PathError& e) {
            return fmt::format("Failed to open file at {}: {}", e.path.string(), e.source.message());
          },
          [](const Other& e) { return fmt::format("Other error: {}", e.what); },
      },
      value_);
}

std::string DatError::debug() const {
  // Shared by the Io and PathError lambdas, which therefore capture by reference; ids in debug()
  // print in decimal, unlike message().
  const auto io_debug = [](const std::error_code& ec) {
    return fmt::format("Os {{ code: {}, category: \"{}\", message: \"{}\" }}", ec.value(),
                       ec.category().name(), ec.message());
  };
  return std::visit(
      Overloaded{
          [&](const Io& e) { return fmt::format("Io({})", io_debug(e.error)); },
          [](const BinRead& e) { return fmt::format("BinRead({})", e.error.debug()); },
          [](const NotFound& e) { return fmt::format("NotFound({})", e.file_id); },
          [](const DuplicateId& e) { return fmt::format("DuplicateId({})", e.file_id); },
          [](const DuplicateNamespacedId& e) {
            return fmt::format("DuplicateNamespacedId {{ namespace: \"{}\", file_id: {} }}",
                               e.namespace_, e.file_id);
          },
          [](const InvalidMagic& e) { return fmt::format("InvalidMagic(\"{}\")", e.format); },
          [](const UnsupportedVersion& e) { return fmt::format("UnsupportedVersion({})", e.version); },
          [](const InvalidNamespace& e) { return fmt::format("InvalidNamespace(\"{}\")", e.namespace_); },
          [](const Corruption& e) { return fmt::format("Corruption(\"{}\")", e.what); },
          [](const DecompressionFailed& e) { return fmt::format("DecompressionFailed({})", e.file_id); },
          [&](const PathError& e) {
            return fmt::format("PathError {{ path: \"{}\", source: {} }}", e.path.string(),
                               io_debug(e.source));
          },
          [](const Other& e) { return fmt::format("Other(\"{}\")", e.what); },
      },
      value_);
}

}  // namespace vantrel::dat
