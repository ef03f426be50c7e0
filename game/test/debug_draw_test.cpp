/*
 * Tests the two debug-draw updates. update turns the shared lines into one line-list mesh sent to
 * an entity each frame, and ages the lines. update_simulation turns the shared points into quads
 * for a view entity. Each test fills base::debug_draw::Shared, runs an update and reads the
 * UploadMesh commands back from a channel.
 */
#include "game/system/debug_draw.hpp"

#include <gtest/gtest.h>

#include <utility>
#include <variant>
#include <vector>

namespace {

using base::debug_draw::DebugLine;
using base::debug_draw::DebugPoint;
using game::render::RenderCommand;

// Holds both ends of a render channel; uploads takes every pending command and expects each to be
// an UploadMesh, with std::get throwing otherwise.
struct Channel {
  std::vector<RenderCommand::UploadMesh> uploads() {
    std::vector<RenderCommand::UploadMesh> out;
    while (auto c = rx.try_recv()) out.push_back(std::get<RenderCommand::UploadMesh>(std::move(c->value)));
    return out;
  }
  // Declared before tx and rx, which refer into it and so need it built first.
  std::pair<game::render::RenderSender, game::render::RenderReceiver> ends = base::channel<RenderCommand>();
  game::render::RenderSender& tx = ends.first;
  game::render::RenderReceiver& rx = ends.second;
};

// Two distinct entities, so each test can check which target its upload was sent to.
const game::ecs::Entity kLines(1, 4);
const game::ecs::Entity kView(1, 5);

TEST(DebugDraw, LinesAreUploadedEveryFrameAndRemovedWhenTheirFramesRunOut) {
  base::debug_draw::Shared shared;
  Channel channel;
  shared.draw.lines = {DebugLine{{1.0f, 2.0f, 3.0f}, {0.0f, 5.0f, 1.0f}, 0xff0000ffu, 2},
                       DebugLine{{0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}, 0xffffffffu, 1},
                       DebugLine{{4.0f, 4.0f, 4.0f}, {4.0f, 4.0f, 5.0f}, 0xff00ff00u, -3}};

  game::system::debug_draw::update(shared, kLines, channel.tx);
  auto uploads = channel.uploads();
  ASSERT_EQ(uploads.size(), 1u);
  const auto& mesh = uploads[0].geometry;
  EXPECT_EQ(uploads[0].target, game::render::MeshTarget::by_entity(kLines));
  EXPECT_EQ(mesh.topology, mesh::Topology::LineList);
  EXPECT_FALSE(mesh.bounds);
  // Each line adds two vertices with consecutive indices, so three lines give 0 to 5.
  EXPECT_EQ(mesh.indices, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5}));
  ASSERT_EQ(mesh.vertices.size(), 6u);
  EXPECT_EQ(mesh.vertices[0].position, glm::vec3(1.0f, 2.0f, 3.0f));
  EXPECT_EQ(mesh.vertices[1].position, glm::vec3(0.0f, 5.0f, 1.0f));
  // d = start - end = (1, -3, 2): the normal is (dz, 0, -dx).
  EXPECT_EQ(mesh.vertices[0].normal, glm::vec3(2.0f, 0.0f, -1.0f));
  EXPECT_EQ(mesh.vertices[1].normal, glm::vec3(2.0f, 0.0f, -1.0f));
  EXPECT_EQ(mesh.vertices[0].color, 0xff0000ffu);
  // The line's colour is written to both color and extra.
  EXPECT_EQ(mesh.vertices[0].extra, 0xff0000ffu);
  EXPECT_EQ(mesh.vertices[2].normal, glm::vec3(0.0f)) << "a zero-length line has a zero normal";

  // The lines at 1 and below were drawn once and are gone; the one at 2 lasts one more frame.
  ASSERT_EQ(shared.draw.lines.size(), 1u);
  EXPECT_EQ(shared.draw.lines[0].frames_left, 1);
  game::system::debug_draw::update(shared, kLines, channel.tx);
  // The surviving line alone is uploaded, as two vertices, and then removed as its count runs out.
  EXPECT_EQ(channel.uploads().at(0).geometry.vertices.size(), 2u);
  EXPECT_TRUE(shared.draw.lines.empty());

  // With no lines an empty mesh still replaces the last one.
  game::system::debug_draw::update(shared, kLines, channel.tx);
  uploads = channel.uploads();
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_TRUE(uploads[0].geometry.vertices.empty());
  EXPECT_TRUE(uploads[0].geometry.indices.empty());
}

TEST(DebugDraw, TheSimulationViewDrawsEachPointOnceAsAQuad) {
  base::debug_draw::Shared shared;
  Channel channel;
  // The normal below packs the third field first, then the two-component first field: (7, 0.25,
  // 0.5).
  shared.draw.points = {DebugPoint{{0.25f, 0.5f}, {1.0f, 2.0f, 3.0f}, 7.0f, 0x11223344u},
                        DebugPoint{{0.0f, 0.0f}, {4.0f, 5.0f, 6.0f}, 1.0f, 0xffffffffu}};
  shared.draw.lines = {DebugLine{}};

  game::system::debug_draw::update_simulation(shared, kView, channel.tx);
  const auto uploads = channel.uploads();
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].target, game::render::MeshTarget::by_entity(kView));
  const auto& mesh = uploads[0].geometry;
  // Each point becomes four vertices and two triangles, 0 1 2 and 2 3 0, with the second point's
  // indices offset by 4.
  EXPECT_EQ(mesh.indices, (std::vector<std::uint32_t>{0, 1, 2, 2, 3, 0, 4, 5, 6, 6, 7, 4}));
  ASSERT_EQ(mesh.vertices.size(), 8u);
  // All four corners share the point's position and differ only in UV, going round from (0, 0).
  const glm::vec2 uvs[] = {{0.0f, 0.0f}, {1.0f, 0.0f}, {1.0f, 1.0f}, {0.0f, 1.0f}};
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(mesh.vertices[k].position, glm::vec3(1.0f, 2.0f, 3.0f));
    EXPECT_EQ(mesh.vertices[k].normal, glm::vec3(7.0f, 0.25f, 0.5f));
    EXPECT_EQ(mesh.vertices[k].uv, uvs[k]);
    EXPECT_EQ(mesh.vertices[k].color, 0x11223344u);
  }
  // The points are consumed, so each is drawn once.
  EXPECT_TRUE(shared.draw.points.empty());
  EXPECT_EQ(shared.draw.lines.size(), 1u) << "the view leaves the lines alone";
}

}  // namespace
