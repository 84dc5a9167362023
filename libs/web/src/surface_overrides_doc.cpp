/*
 * Supplies the built-in surface override table as one fixed JSON text, version 1, keyed by surface
 * DIDs written as hexadecimal strings. Each of its ten entries names the category the surface
 * should get in place of the pixel classifier's answer. Two entries also set a roughness. Each
 * note records the measured statistics and which classifier rule misfired. The function only
 * returns the text; parsing it and applying the entries is left to its callers.
 */
#include "vantrel/web/surface_overrides.hpp"

namespace vantrel::web {

// The audited override table, version 1. Each note records why the pixel classifier was
// overruled: the audit wave, what the classifier said, the measured statistics, what the surface
// looks like and which rule misfired.
std::string_view shipped_overrides_document() noexcept {
  // The raw string literal with the json delimiter lets quotes pass through unescaped, and the
  // text keeps its line breaks, including the newline before the closing delimiter. The literal
  // has static storage, so the returned view stays valid for the whole program. Keys are strings
  // such as "0x080000DD", so a reader must parse them as hexadecimal text. Only "0x080006E2"
  // (0.25) and "0x080007E6" (0.3) carry a roughness field; every other entry sets the category
  // alone.
  return R"json({
  "version": 1,
  "overrides": {
    "0x080000DD": {
      "category": "Generic",
      "notes": "Wave-1 seed. Heuristic says Snow (lum_mean 0.83, lum_variance 0.004, sat 0.03). Visually a uniform light-grey wall or cloth fill with no snow anywhere near it; the Snow rule (rule 5) fires on any bright, even, unsaturated fill."
    },
    "0x0800073E": {
      "category": "Cloth",
      "notes": "Wave-1 seed. Heuristic says Generic (mean 0.71/0.09/0.08, hue 1, sat 0.89, flags 0x11). Visually a bright red translucent banner; no rule produces Cloth, and the red-dominance rule (rule 7) needs hue >= 5."
    },
    "0x080008CA": {
      "category": "Cloth",
      "notes": "Wave-1 seed. Heuristic says Generic (mean 0.68/0.08/0.09, hue 359, sat 0.88, flags 0x11). Visually the sibling banner of 0x0800073E, same fabric; same miss as there."
    },
    "0x080008F3": {
      "category": "Dirt",
      "notes": "Wave-1 seed. Heuristic says Generic (lum_mean 0.41, lum_variance 0.031, hue 56, sat 0.38). Visually olive ground; hue 56 sits just outside the 15-55 band of the earth rule (rule 8)."
    },
    "0x08000914": {
      "category": "Stone",
      "notes": "Wave-1 seed. Heuristic says Generic (lum_mean 0.27, lum_variance 0.029, hue 214, sat 0.26). Visually dark blue-grey stone; saturation just above the 0.25 cap of the rough-stone rule (rule 11)."
    },
    "0x080001B5": {
      "category": "Stone",
      "notes": "Wave-2 audit. Heuristic says Generic (lum_mean 0.22, lum_variance 0.027, hue 221, sat 0.27, flags 0x2). Visually a dark blue-grey stone patch; saturation 0.27 trips the 0.25 cap of the rough-stone rule (rule 11)."
    },
    "0x08000262": {
      "category": "Stone",
      "notes": "Wave-2 audit. Heuristic says Generic (lum_mean 0.31, lum_variance 0.034, hue 208, sat 0.63, flags 0x2). Visually blue-tinted stone; it is not translucent, so the Water rule (rule 2) does not fire, and saturation 0.63 is too high for either stone rule (rules 10 and 11)."
    },
    "0x08000497": {
      "category": "Stone",
      "notes": "Wave-2 audit. Heuristic says Generic (lum_mean 0.12, lum_variance 0.026, hue 226, sat 0.71). Visually very dark, saturated blue stone; same pattern as 0x080001B5 and 0x08000262: the saturation caps of the stone rules reject it."
    },
    "0x080006E2": {
      "category": "Generic",
      "roughness": 0.25,
      "notes": "Wave-2 audit. Heuristic says Water (1x1 texture, mean 0.94/0.95/0.97, sat 0.03, flags 0x10). Visually a near-white translucent glass pane, not water; the Water rule (rule 2) fires on any faintly blue translucent surface. Roughness 0.25 expresses the glassy polish."
    },
    "0x080007E6": {
      "category": "Generic",
      "roughness": 0.3,
      "notes": "Wave-2 audit. Heuristic says Foliage (mean 0.18/0.62/0.24, hue 128, sat 0.71, flags 0x14). Visually translucent saturated green glass, not leaves; the green-dominance rules (rules 3 and 4) cannot tell glass from foliage. Roughness 0.3 for polished glass."
    }
  }
}
)json";
}

}  // namespace vantrel::web
