// The start-up check of the data files a game reads: the shipped data passes it whole (the
// program test removes files one at a time and expects each to be named).
#include "game/data_files.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "game/objects/placeable.hpp"
#include "game/physics/shape.hpp"
#include "game/render.hpp"
#include "mesh/model_file.hpp"

namespace {

namespace fs = std::filesystem;

TEST(DataFiles, TheShippedDataReadsWhole) {
  const auto checked = game::data_files::check();
  EXPECT_TRUE(checked) << checked.error();
}

// What the check goes by is what the game uses: every placeable object's shape file and model are
// among the shipped files, and its mesh names one of the models every game loads.
TEST(DataFiles, EveryPlaceableObjectsShapeAndModelIsShipped) {
  for (const game::objects::ObjectKind& kind : game::objects::kObjectKinds) {
    SCOPED_TRACE(std::string(kind.name));
    EXPECT_TRUE(fs::is_regular_file(fs::path(game::physics::shape::kShapeFolder) / (std::string(kind.shape) + ".ron")));
    const std::string model(kind.mesh.substr(0, kind.mesh.find('/')));
    bool loaded = false;
    for (const game::render::ModelFile& m : game::render::kGameModels) loaded = loaded || m.name == model;
    EXPECT_TRUE(loaded) << kind.mesh;
  }
}

}  // namespace
