#include "vantrel/web/diagnosis.hpp"

#include <fmt/format.h>

namespace vantrel::web {

Diagnosis record_diagnosis(std::string_view what, std::uint32_t did, const dat::DatError& error) {
  // A decode error is the reader's own line (kind, position, frames) without the source layer's
  // "Binary read error" wrapping.
  const auto* read = error.get_if<dat::DatError::BinRead>();
  return Diagnosis{error.is<dat::DatError::NotFound>() ? Diagnosis::Kind::Missing : Diagnosis::Kind::Unusable,
                   fmt::format("{} 0x{:08X}: {}", what, did, read ? read->error.to_string() : error.message())};
}

Diagnosis depended_on_by(Diagnosis dependency, std::string_view what, std::uint32_t did) {
  return Diagnosis{Diagnosis::Kind::Unusable, fmt::format("{} 0x{:08X}: {}", what, did, dependency.text)};
}

}  // namespace vantrel::web
