/*
 * Tests RenderCommand and its channel. The variant's alternative indices are pinned, commands sent
 * through base::channel arrive by value in send order with their payload buffers moved, and send
 * is fatal once the receiving end is gone.
 */
#include "game/render.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using game::render::MeshTarget;
using game::render::RenderCommand;

// Inserting or reordering an alternative shifts these indices and fails here; the final size check
// catches one appended at the end.
TEST(RenderCommand, VariantsKeepTheirNumbers) {
  // Each braced argument builds a RenderCommand from a single alternative, and index() reports
  // which one it holds.
  const auto index = [](RenderCommand c) { return c.value.index(); };
  EXPECT_EQ(index({RenderCommand::FrameData{}}), 0u);
  EXPECT_EQ(index({RenderCommand::UploadPlant{}}), 1u);
  EXPECT_EQ(index({RenderCommand::UpdateMoss{}}), 2u);
  EXPECT_EQ(index({RenderCommand::UploadMesh{}}), 3u);
  EXPECT_EQ(index({RenderCommand::UploadLodMesh{}}), 4u);
  EXPECT_EQ(index({RenderCommand::LoadObjModel{}}), 5u);
  EXPECT_EQ(index({RenderCommand::LoadGltfModel{}}), 6u);
  EXPECT_EQ(index({RenderCommand::FullVoxelUpdate{}}), 7u);
  EXPECT_EQ(index({RenderCommand::PartialVoxelUpdate{}}), 8u);
  EXPECT_EQ(index({RenderCommand::Nop{}}), 9u);
  EXPECT_EQ(index({RenderCommand::UpdateMoisture{}}), 10u);
  EXPECT_EQ(index({RenderCommand::ReloadTexture{}}), 11u);
  EXPECT_EQ(index({RenderCommand::ResetVoxels{}}), 12u);
  EXPECT_EQ(index({RenderCommand::ResizeMap{}}), 13u);
  EXPECT_EQ(index({RenderCommand::ReleaseMesh{}}), 14u);
  EXPECT_EQ(std::variant_size_v<RenderCommand::Value>, 15u);
}

TEST(RenderCommand, TravelsByValueInSendOrder) {
  auto [sender, receiver] = base::channel<RenderCommand>();
  mesh::DefaultGeometry geometry;
  geometry.vertices.resize(3);
  geometry.indices = {0, 1, 2};
  // Keeps the vertex buffer's address before the move, so the receiver can show it got the same
  // buffer.
  const auto* vertices = geometry.vertices.data();
  // All three commands are queued before any receive, so the order they come out in is the
  // channel's own order.
  game::render::send(sender, {RenderCommand::ResetVoxels{{16, 8, 16}}});
  game::render::send(sender, {RenderCommand::UploadMesh{std::move(geometry), MeshTarget::by_entity({3, 7})}});
  game::render::send(sender, {RenderCommand::UploadMesh{{}, MeshTarget::by_name("test_cube")}});

  auto first = receiver.try_recv();
  ASSERT_TRUE(first);
  EXPECT_EQ(std::get<RenderCommand::ResetVoxels>(first->value).size, glm::ivec3(16, 8, 16));
  auto second = receiver.try_recv();
  ASSERT_TRUE(second);
  const auto& upload = std::get<RenderCommand::UploadMesh>(second->value);
  EXPECT_EQ(upload.geometry.vertices.data(), vertices);  // moved, not copied
  EXPECT_EQ(upload.target, MeshTarget::by_entity(game::ecs::Entity(3, 7)));
  auto third = receiver.try_recv();
  ASSERT_TRUE(third);
  EXPECT_EQ(std::get<RenderCommand::UploadMesh>(third->value).target, MeshTarget::by_name("test_cube"));
  // After three receives the queue is drained; try_recv reports RecvError::Empty instead of
  // blocking.
  EXPECT_EQ(receiver.try_recv().error(), base::RecvError::Empty);
}

TEST(RenderCommandDeathTest, SendingWithoutARenderSideIsFatal) {
  auto [sender, receiver] = base::channel<RenderCommand>();
  { auto gone = std::move(receiver); }
  // The receiver was moved into a block-local and destroyed at its closing brace, so the sender
  // has no receiving end; send must abort with this message.
  EXPECT_DEATH(game::render::send(sender, {RenderCommand::Nop{}}), "render thread is gone");
}

}  // namespace
