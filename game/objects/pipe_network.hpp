// game/objects/pipe_network.hpp
// The pipes that join two anchors and the water they carry: the making and meshing of pipes, the
// rules for joining two anchors, and the step that moves water between the world's water columns,
// the anchors of pumps and outlets (game/objects/pipes.hpp) and the pipes. Used on the game thread.
#pragma once

#include <span>
#include <string_view>
#include <tuple>

#include <glm/vec3.hpp>

#include "base/reflect.hpp"
#include "game/ecs.hpp"
#include "game/objects/pipes.hpp"

namespace game {
class Game;
}

namespace game::objects::pipes {

// Kept with saves; nothing reads it.
struct Sprinkler {
  float radius = 0.0f;
  bool operator==(const Sprinkler&) const = default;
  static constexpr std::string_view record_name = "Sprinkler";
  static constexpr auto fields() { return std::tuple{base::reflect::field("radius", &Sprinkler::radius)}; }
};

// A pipe between two anchor entities; `velocity` is its flow, positive from `end` to `start`.
struct Pipe {
  ecs::Entity start;
  ecs::Entity end;
  float velocity = 0.0f;
  bool operator==(const Pipe&) const = default;
  static constexpr std::string_view record_name = "Pipe";
  static constexpr auto fields() {
    using base::reflect::field;
    return std::tuple{field("start", &Pipe::start), field("end", &Pipe::end), field("velocity", &Pipe::velocity)};
  }
};

// Limits of a pipe: its longest span, the span below which two points coincide, and how much of
// each end the line-of-sight test leaves out.
inline constexpr float kMaxPipeLength = 3.0f;
inline constexpr float kCoincident = 0.001f;
inline constexpr float kSightMargin = 0.1f;

// The anchor's connection point in world coordinates. An entity that is not alive or lacks Base
// or Anchor is fatal.
glm::vec3 get_connection_position(const Game& game, ecs::Entity anchor);

// Whether some pipe joins a and b, in either direction.
bool is_connected_by_pipe(const Game& game, ecs::Entity a, ecs::Entity b);

// Whether a line from p to q is free: the ray from p towards q, shortened by kSightMargin at each
// end, meets neither terrain nor the collider box of an object other than `ends` (world picking's
// ray). A pipe's ends are the anchors it joins: their own boxes hold the connection points or lie
// next to them, so they never block the pipe.
bool line_of_sight(const Game& game, glm::vec3 p, glm::vec3 q, std::span<const ecs::Entity> ends);

// Whether a new pipe may join anchors a and b: not already joined, and either coinciding points
// or at most kMaxPipeLength apart with a free line between them.
bool can_connect(const Game& game, ecs::Entity a, ecs::Entity b);

// Spawns a pipe from `start` to `end` (MeshRender with the shared pipe material, Base "Pipe",
// Pipe) and uploads its mesh.
ecs::Entity create_pipe(Game& game, ecs::Entity start, ecs::Entity end);

// Builds the pipe's tube between the connection points of `start` and `end` in world coordinates
// and uploads it for the pipe entity.
void update_pipe_geometry(Game& game, ecs::Entity pipe, ecs::Entity start, ecs::Entity end);

// Builds a tube from p to q in world coordinates and uploads it as the mesh of `entity`.
void upload_tube(Game& game, ecs::Entity entity, glm::vec3 p, glm::vec3 q);

// Uploads the mesh of every pipe of the world (a game built from a save). A pipe whose end is gone
// or lacks an Anchor is skipped: the next water step removes it.
void rebuild_pipe_meshes(Game& game);

// Constants of the water step.
inline constexpr float kTestPumpLevel = 0.2f;
inline constexpr float kPumpRate = 0.2f;
inline constexpr float kPumpHeadFactor = 0.5f;
inline constexpr float kAnchorCapacity = 1.0f;
inline constexpr float kOutletShare = 0.5f;
inline constexpr float kPipeGain = 0.2f;
inline constexpr float kPipeDamping = 0.99f;
inline constexpr float kFlowEstimate = 0.2f;
inline constexpr float kTransfer = 0.1f;
inline constexpr float kFoamPerUnit = 50.0f;

// One step of the water machinery: test pumps refill, pumps draw from the world, outlets release
// half their water into the world, pipes carry water between their anchors (scaled so no anchor
// gives more than it holds), and every outlet sprays two foam batches into the game's water
// particles. Pipes whose end is gone are queued for removal.
void update_water(Game& game);

}  // namespace game::objects::pipes
