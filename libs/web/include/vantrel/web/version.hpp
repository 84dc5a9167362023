#pragma once
#include <string_view>

namespace vantrel::web {

// The library's version, "major.minor.patch".
[[nodiscard]] std::string_view version() noexcept;

}  // namespace vantrel::web
