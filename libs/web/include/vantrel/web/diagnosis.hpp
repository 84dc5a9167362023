#pragma once
// Why an operation that answers failure with an empty result failed: the diagnosed forms of those
// operations (beside each of them) return the first failure they met, named from the record asked
// for down to the dependency that failed and ending in the source's or the reader's own text:
//
//   "surface 0x0800A00F: palette 0x0400FFFF: File ID 0400FFFF not found in provider"
//   "model 0x0200A001: failed to fill whole buffer at byte 4; While parsing field 'parts' in SetupModel"
//
// They fetch what the plain operation fetches, in the same order and no more, and succeed with the
// very result the plain operation gives. Beside the diagnosis, what an operation passed over
// without failing (a substitution naming a part the model does not have, a command without a
// cycle) can be collected as warnings, one line each.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/dat/error.hpp"

namespace vantrel::web {

struct Diagnosis {
  enum class Kind : std::uint8_t {
    Missing,   // the record asked for is not in the source, or its DID is of another type
    Unusable,  // it is there, but it or a record it depends on cannot be used
  };
  Kind kind = Kind::Unusable;
  std::string text;
  friend bool operator==(const Diagnosis&, const Diagnosis&) = default;
};

// The failure of record did, named `what` ("model", "surface", ...): "<what> 0x<DID>: " and the
// reader's text with its field frames for a record that does not decode, else the source's text.
// Missing exactly when the source does not hold the record (NotFound).
[[nodiscard]] Diagnosis record_diagnosis(std::string_view what, std::uint32_t did, const dat::DatError& error);

// The failure of a dependency as seen from the record that needs it: "<what> 0x<DID>: " before the
// dependency's text; Unusable, since the record itself is there.
[[nodiscard]] Diagnosis depended_on_by(Diagnosis dependency, std::string_view what, std::uint32_t did);

// What an operation passed over without failing, one line each, in the order met.
using Warnings = std::vector<std::string>;

}  // namespace vantrel::web
