/*
 * Keeps one fuzz seed at ROOT/fuzz/corpus/HARNESS/NAME. With write set it stores the given bytes
 * there first; in every case it then reads the file back, returning nullopt when it cannot be
 * opened.
 */
#include "vantrel/test_support/fuzz_seed.hpp"

#include <fstream>
#include <iterator>

namespace vantrel::test {

std::optional<dat::Bytes> committed_fuzz_seed(const std::filesystem::path& root, std::string_view harness,
                                              std::string_view name, std::span<const std::uint8_t> bytes,
                                              bool write) {
  const std::filesystem::path path = root / "fuzz" / "corpus" / harness / name;
  if (write) {
    std::filesystem::create_directories(path.parent_path());
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the read below opens the same path.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return dat::Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace vantrel::test
