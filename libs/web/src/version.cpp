/*
 * Reports the library's version as a fixed string.
 */
#include "vantrel/web/version.hpp"

namespace vantrel::web {

// The view refers to a string literal, so it never dangles.
std::string_view version() noexcept { return "0.1.0"; }

}  // namespace vantrel::web
