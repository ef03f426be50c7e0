/*
 * Joins anchors with pipe entities and steps the water that anchors and pipes hold. A pipe is made
 * by create_pipe once can_connect has checked the distance, any existing join and a clear line.
 * Its tube mesh is built from both anchors' world connection points and sent to the renderer.
 * update_water runs one step in a fixed order: test pumps refill, pumps draw from the world's
 * water, and outlets release water into it. Pipe velocities are then updated and scaled against
 * what each anchor holds, the water moves, and foam is spawned from what the outlets released.
 */
#include "game/objects/pipe_network.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <variant>
#include <vector>

#include <glm/geometric.hpp>

#include "base/fatal.hpp"
#include "base/numeric.hpp"
#include "base/random.hpp"
#include "base/types.hpp"
#include "base/utility.hpp"
#include "game/components.hpp"
#include "game/game.hpp"
#include "game/world_picking.hpp"
#include "mesh/passes.hpp"
#include "mesh/primitives.hpp"

namespace game::objects::pipes {

namespace {

// Applies m to p as a point (w = 1), then divides by the resulting w.
glm::vec3 apply_point(const glm::mat4& m, glm::vec3 p) {
  const glm::vec4 r = m * glm::vec4(p, 1.0f);
  return glm::vec3(r) / r.w;
}

// Built the same way for every pipe, so all pipes resolve to one material id.
material::Material pipe_material() {
  material::Material m;
  m.pipeline = "forward";
  material::add_texture_set(m.textures, "t", "pipe");
  return m;
}

// Entity bits serve as the key of update_water's per-anchor tables.
std::uint64_t key(ecs::Entity e) { return e.to_bits(); }

}  // namespace

glm::vec3 get_connection_position(const Game& game, ecs::Entity anchor) {
  const auto* base = game.world.get<components::Base>(anchor);
  const auto* a = game.world.get<Anchor>(anchor);
  if (base == nullptr || a == nullptr) base::fatal("called `Result::unwrap()` on an `Err` value");
  return apply_point(base->transform, a->connection_position);
}

bool is_connected_by_pipe(const Game& game, ecs::Entity a, ecs::Entity b) {
  bool found = false;
  game.world.each<const Pipe>([&](const Pipe& p) {
    // Returning false once a match is found ends the scan, so found keeps the first match instead
    // of being overwritten by later pipes.
    found = (p.start == a && p.end == b) || (p.start == b && p.end == a);
    return !found;
  });
  return found;
}

bool line_of_sight(const Game& game, glm::vec3 p, glm::vec3 q, std::span<const ecs::Entity> ends) {
  const float d = glm::length(q - p);
  // Divides by d, so the points must differ; can_connect returns before calling this when d is
  // under kCoincident.
  const glm::vec3 u = (q - p) / d;
  const glm::vec3 o = p + kSightMargin * u;
  const float max = d - 2.0f * kSightMargin;
  // Below 2 × kSightMargin (0.2) nothing is left to test, so the line counts as free: d = 0.15
  // gives max = −0.05.
  if (max < 0.0f) return true;
  return std::holds_alternative<world_picking::Miss>(world_picking::raycast(game, {o, u}, max, ends));
}

bool can_connect(const Game& game, ecs::Entity a, ecs::Entity b) {
  const glm::vec3 p = get_connection_position(game, a);
  const glm::vec3 q = get_connection_position(game, b);
  const bool joined = is_connected_by_pipe(game, a, b);
  const float d = glm::length(q - p);
  // Coinciding points skip the line test, which would divide by zero; they only must not be joined
  // already.
  if (d < kCoincident) return !joined;
  // The negated <= also refuses a NaN distance.
  if (!(d <= kMaxPipeLength)) return false;
  const ecs::Entity ends[] = {a, b};
  return !joined && line_of_sight(game, p, q, ends);
}

ecs::Entity create_pipe(Game& game, ecs::Entity start, ecs::Entity end) {
  const material::MaterialId material = components::get_material_id(game.resources.materials, pipe_material());
  // Spawned with an identity transform, because the tube is built in world coordinates and its
  // mesh carries the position itself.
  const ecs::Entity pipe =
      game.world.spawn(components::MeshRender{material, {1.0f, 1.0f, 1.0f, 1.0f}, std::nullopt, true},
                       components::Base{"Pipe", glm::mat4(1.0f)}, Pipe{start, end, 0.0f});
  update_pipe_geometry(game, pipe, start, end);
  return pipe;
}

void update_pipe_geometry(Game& game, ecs::Entity pipe, ecs::Entity start, ecs::Entity end) {
  upload_tube(game, pipe, get_connection_position(game, start), get_connection_position(game, end));
}

void upload_tube(Game& game, ecs::Entity entity, glm::vec3 p, glm::vec3 q) {
  mesh::DefaultGeometry geometry;
  mesh::add_cylinder(geometry, p, q, base::utility::random_vector(1.0f));
  mesh::update_triangle_tangents(geometry);
  render::send(game.render_tx,
               render::RenderCommand{render::RenderCommand::UploadMesh{std::move(geometry), render::MeshTarget::by_entity(entity)}});
}

void rebuild_pipe_meshes(Game& game) {
  std::vector<std::tuple<ecs::Entity, ecs::Entity, ecs::Entity>> pipes;
  // The pipes are collected first, so the geometry step, which reads the anchors' components, runs
  // after the iteration.
  game.world.each<const Pipe>([&](ecs::Entity e, const Pipe& p) { pipes.emplace_back(e, p.start, p.end); });
  for (const auto& [pipe, start, end] : pipes) {
    // These checks match what get_connection_position needs, so a broken pipe is skipped instead
    // of being fatal; a pipe from an anchor to itself is skipped too.
    const bool whole = start != end && game.world.has<Anchor>(start) && game.world.has<Anchor>(end) &&
                       game.world.has<components::Base>(start) && game.world.has<components::Base>(end);
    if (whole) update_pipe_geometry(game, pipe, start, end);
  }
}

void update_water(Game& game) {
  const frame_stages::StageScope scope("pipes::update_water", "game::objects::pipes::update_water");
  water2::Water2& water = game.terrain_data.water2;
  auto voxel_of = [](glm::vec3 p) { return base::types::world_to_voxel(p); };

  game.world.each<const components::Base, Anchor, const TestPump>(
      [](const components::Base&, Anchor& a, const TestPump&) { a.water = kTestPumpLevel; });

  game.world.each<const components::Base, Anchor, const Pump>([&](const components::Base& base, Anchor& a,
                                                                  const Pump& pump) {
    const glm::vec3 p = apply_point(base.transform, pump.source_position);
    const float level = water.water_level_at_position(p, 0.0f);
    // The head is half the height of the water surface above the source point; a NaN level makes a
    // NaN head.
    const float head = (level - p.y) * kPumpHeadFactor;
    // A NaN head asks for the anchor's free room. Example: water 0.4 and a surface 0.5 above the
    // source give head 0.25 and room 0.6, so wanted is 0.25 and 0.05 is requested from the voxel.
    float wanted = std::isnan(head) ? kAnchorCapacity - a.water : std::fmin(kAnchorCapacity - a.water, head);
    wanted = std::clamp(wanted, 0.0f, 1.0f);
    // add_water gets a negative amount and returns the change it made, so the anchor gains only
    // what the voxel actually gave.
    const float r = water.add_water(voxel_of(p), -kPumpRate * wanted);
    a.water -= r;
  });

  // Outlets record what actually left them: water the world had no room for makes no foam.
  struct Outflow {
    glm::vec3 point;
    float amount;
  };
  std::vector<Outflow> outflow;
  game.world.each<const components::Base, Anchor, const WaterSpawner>(
      [&](const components::Base& base, Anchor& a, const WaterSpawner&) {
        const glm::vec3 o = apply_point(base.transform, glm::vec3(0.0f));
        // Half the anchor's water after clamping it to [0, 1]: water 0.8 offers 0.4, and water 1.6
        // offers 0.5.
        const float amount = kOutletShare * std::clamp(a.water, 0.0f, 1.0f);
        const float r = water.add_water(voxel_of(o), amount);
        a.water -= r;
        outflow.push_back({o, r});
      });

  std::unordered_map<std::uint64_t, float> net;
  // Every anchor with a Base starts the step at zero net flow.
  game.world.each<const components::Base, const Anchor>(
      [&](ecs::Entity e, const components::Base&, const Anchor&) { net[key(e)] = 0.0f; });

  // A pipe carries water only between two distinct living anchors.
  auto ends = [&](const Pipe& p) -> std::pair<Anchor*, Anchor*> {
    if (p.start == p.end) return {nullptr, nullptr};
    return {game.world.get<Anchor>(p.start), game.world.get<Anchor>(p.end)};
  };

  game.world.each<Pipe>([&](ecs::Entity e, Pipe& p) {
    // A pipe with a dead end is queued for removal, but it still moves water this step if both
    // Anchor lookups succeed.
    if (!game.world.alive(p.start) || !game.world.alive(p.end)) game.despawn_queue.push_back(e);
    const auto [s, t] = ends(p);
    if (s == nullptr || t == nullptr) return;
    // The velocity follows the end-minus-start difference and keeps 99% of the last step's flow; a
    // positive velocity moves water from end to start.
    p.velocity = kPipeGain * (t->water - s->water) + kPipeDamping * p.velocity;
    // The estimate credits the start and debits the end at 0.2 × velocity, twice the kTransfer
    // share that actually moves below.
    net[key(p.start)] += kFlowEstimate * p.velocity;
    net[key(p.end)] -= kFlowEstimate * p.velocity;
  });

  std::unordered_map<std::uint64_t, float> scale;
  game.world.each<const Anchor>([&](ecs::Entity e, const Anchor& a) {
    const auto it = net.find(key(e));
    const float n = it == net.end() ? 0.0f : it->second;
    // An anchor expected to lose more than it holds is scaled down: water 0.1 with net −0.4 gives
    // 0.25. Anchors that gain or have no pipes get 1.
    scale[key(e)] = n >= 0.0f ? 1.0f : std::clamp(a.water / -n, 0.0f, 1.0f);
  });

  game.world.each<Pipe>([&](Pipe& p) {
    const auto [s, t] = ends(p);
    if (s == nullptr || t == nullptr) return;
    // A pipe runs at the smaller scale of its two ends. Both ends have an Anchor here, so the
    // scale loop has set their entries.
    p.velocity *= std::fmin(scale[key(p.start)], scale[key(p.end)]);
    s->water += kTransfer * p.velocity;
    t->water -= kTransfer * p.velocity;
  });

  base::random::Rng& rng = base::random::thread_rng();
  // The frame count is passed as the time of the surface query.
  const float time = static_cast<float>(game.current_frame);
  for (const Outflow& o : outflow) {
    const float f = kFoamPerUnit * o.amount;
    const float whole = std::floor(f);
    // 50 particles per unit released, with the fraction settled by chance: 0.03 gives 1.5, so one
    // particle and a 50% chance of a second.
    const std::size_t n =
        base::saturating_cast<std::size_t>(whole) + (base::utility::random_chance(f - whole) ? 1u : 0u);
    const float level = std::fmax(0.0f, water.water_level_at_position(o.point, time));
    // An outlet under the surface splashes from the surface without an upward kick.
    const float d = std::fmax(0.0f, (o.point.y - level) * base::types::kVoxelsPerUnit);
    // The outlet's height above the surface, in whole voxels, goes with both batches.
    const std::uint32_t k = base::saturating_cast<std::uint32_t>(d);
    render::NewParticles spray{"foam", {}};
    spray.particles.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
      spray.particles.push_back({o.point + base::utility::random_vector(0.04f), base::utility::random_vector(0.3f)});
    game.water_particles.emplace_back(k, std::move(spray));
    render::NewParticles splash{"foam", {}};
    splash.particles.reserve(n);
    // The speed after a fall of 0.32·d under 9.8, matching the splash's start 0.32·d below the
    // outlet. d = 5 gives about 5.6; under the surface d is 0, and so is the kick.
    const float fall_speed = 9.8f * std::sqrt(0.64f * d / 9.8f);
    // Each splash particle starts up to ±0.19 off in x and z, with an upward kick of 10–30% of the
    // fall speed plus random noise.
    for (std::size_t i = 0; i < n; ++i) {
      const float u = base::utility::random_range(rng, -0.6f, 0.6f);
      const float w = base::utility::random_range(rng, -0.6f, 0.6f);
      const float c = base::utility::random_range(rng, 0.1f, 0.3f);
      const glm::vec3 e = base::utility::random_vector(0.6f);
      splash.particles.push_back({{o.point.x + 0.32f * u, o.point.y - 0.32f * d, o.point.z + 0.32f * w},
                                  {e.x, e.y + c * fall_speed, e.z}});
    }
    game.water_particles.emplace_back(k, std::move(splash));
  }
}

}  // namespace game::objects::pipes
