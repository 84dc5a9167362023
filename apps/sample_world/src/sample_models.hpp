#pragma once
// The sample world's meshes, multi-part models, animations and motion table.

#include <vector>

#include "vantrel/dat/file_type/animation.hpp"
#include "vantrel/dat/file_type/gfx_obj.hpp"
#include "vantrel/dat/file_type/motion_table.hpp"
#include "vantrel/dat/file_type/setup_model.hpp"

namespace vantrel::app::detail {

struct SampleModels {
  std::vector<dat::GfxObj> meshes;
  std::vector<dat::SetupModel> setups;
  std::vector<dat::Animation> animations;
  std::vector<dat::MotionTable> motion_tables;
};

[[nodiscard]] SampleModels make_sample_models();

}  // namespace vantrel::app::detail
