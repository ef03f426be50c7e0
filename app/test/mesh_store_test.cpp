/*
 * Tests the store that maps names to uploaded meshes, run against a real MeshManager on a headless
 * device. Adding under a taken name is refused without uploading, and the store's handle keeps a
 * mesh alive through free_unused. Model parts get the name "model/part", and insert replaces and
 * releases the old mesh. One device serves the whole suite, while each test gets a fresh manager
 * and an empty store.
 */
#include "app/render/mesh_store.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "app/test/gpu_fixture.hpp"

namespace {

using app::render::mesh_manager::MeshHandle;
using app::render::mesh_manager::MeshManager;
using app::render::mesh_store::MeshStore;

// The smallest indexed geometry: three default vertices and one triangle. Only its size matters,
// so that it uploads.
mesh::DefaultGeometry triangle() {
  mesh::DefaultGeometry g;
  g.vertices.resize(3);
  g.indices = {0, 1, 2};
  return g;
}

class MeshStoreTest : public ::testing::Test {
 protected:
  // The device is built once per suite because fixture members are rebuilt for every test; it must
  // exist before meshes_ is constructed, which holds because SetUpTestSuite runs before any
  // fixture instance.
  static void SetUpTestSuite() { setup_ = std::make_unique<app::render::DeviceSetup>(app::test::headless_device()); }
  static void TearDownTestSuite() { setup_.reset(); }
  const app::render::gpu::Queue& queue() const { return setup_->gpu.queue; }

  // A new manager per test, so mesh_count starts at zero and the duplicate check below can count
  // uploads exactly.
  MeshManager meshes_{setup_->gpu.device, {.vertex_bytes = 4096, .index_bytes = 1024}};
  MeshStore store_;

 private:
  static std::unique_ptr<app::render::DeviceSetup> setup_;
};
std::unique_ptr<app::render::DeviceSetup> MeshStoreTest::setup_;

TEST_F(MeshStoreTest, FindOnAnEmptyStoreIsNone) { EXPECT_EQ(store_.find("test_cube"), std::nullopt); }

TEST_F(MeshStoreTest, FirstRegistrationOfANameWins) {
  const auto first = store_.add(meshes_, queue(), "test_cube", triangle());
  ASSERT_TRUE(first.has_value());
  const auto second = store_.add(meshes_, queue(), "test_cube", triangle());
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error(), "mesh test_cube already exists");
  // The name check happens before the upload, so the refused add leaves the count at one.
  EXPECT_EQ(meshes_.mesh_count(), 1u) << "nothing was uploaded";
  EXPECT_EQ(store_.find("test_cube")->id(), first->id());
}

TEST_F(MeshStoreTest, StoreKeepsAddedMeshesAlive) {
  const std::size_t id = store_.add(meshes_, queue(), "cut_indicator", triangle())->id();
  // The handle returned by add on the line above was a temporary and is already destroyed, so only
  // the store's copy can keep the mesh from being freed here.
  meshes_.free_unused();
  EXPECT_TRUE(meshes_.contains(id)) << "the caller's handle is gone, the store's copy holds the mesh";
}

TEST_F(MeshStoreTest, ModelMeshesAreNamedAfterTheModel) {
  const std::map<std::string, mesh::DefaultGeometry> model = {{"A", triangle()}, {"B", triangle()}};
  // add_model returns how many parts it added; a second call with the same names adds none and
  // returns 0.
  EXPECT_EQ(store_.add_model(meshes_, queue(), "M", model), 2u);
  EXPECT_TRUE(store_.find("M/A").has_value());
  EXPECT_TRUE(store_.find("M/B").has_value());
  EXPECT_EQ(store_.find("M"), std::nullopt);
  EXPECT_EQ(store_.add_model(meshes_, queue(), "M", model), 0u) << "a second load keeps the first meshes";
}

TEST_F(MeshStoreTest, InsertingUnderATakenNameReleasesTheOldMesh) {
  const std::size_t old_id = store_.add(meshes_, queue(), "plant", triangle())->id();
  // Unlike add, insert overwrites a taken name, dropping the store's handle to the old mesh so
  // that free_unused can release it.
  store_.insert("plant", meshes_.upload(triangle(), queue()));
  meshes_.free_unused();
  EXPECT_FALSE(meshes_.contains(old_id));
  EXPECT_NE(store_.find("plant")->id(), old_id);
  EXPECT_EQ(store_.size(), 1u);
}

}  // namespace
