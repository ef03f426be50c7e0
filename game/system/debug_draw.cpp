/*
 * Builds render meshes from the shared debug-draw record and sends them to the renderer. update
 * converts the lines: the record's tick hands each line to add_line while aging it.
 * update_simulation converts the points with add_point and then empties the list. Each mesh is
 * built locally and moved into the upload command, so nothing in the record is referenced after
 * the lock is released.
 */
#include "game/system/debug_draw.hpp"

#include "base/profiler.hpp"

#include <mutex>
#include <utility>

namespace game::system::debug_draw {

namespace detail {

// index_base gives the index of the next vertex, so the two indices name the two vertices appended
// below. The normal is horizontal and perpendicular to the line: its dot product with d is dz·dx −
// dx·dz = 0.
void add_line(mesh::DefaultGeometry& mesh, const base::debug_draw::DebugLine& line) {
  const std::uint32_t n = mesh::index_base(mesh);
  mesh.indices.insert(mesh.indices.end(), {n, n + 1});
  const glm::vec3 d = line.start - line.end;
  mesh::vertex::DefaultVertex v;
  v.normal = {d.z, 0.0f, -d.x};
  v.color = line.color;
  v.extra = line.color;
  v.position = line.start;
  mesh.vertices.push_back(v);
  v.position = line.end;
  mesh.vertices.push_back(v);
}

void add_point(mesh::DefaultGeometry& mesh, const base::debug_draw::DebugPoint& point) {
  const std::uint32_t n = mesh::index_base(mesh);
  // The two triangles (n, n+1, n+2) and (n+2, n+3, n) cover the quad whose corners are told apart
  // by the uv values set below.
  mesh.indices.insert(mesh.indices.end(), {n, n + 1, n + 2, n + 2, n + 3, n});
  mesh::vertex::DefaultVertex v;
  v.position = point.position;
  // Packs the point's s and the two components of a into the normal slot, in that order.
  v.normal = {point.s, point.a.x, point.a.y};
  v.color = point.color;
  v.extra = point.color;
  for (const glm::vec2 uv : {glm::vec2(0.0f, 0.0f), glm::vec2(1.0f, 0.0f), glm::vec2(1.0f, 1.0f), glm::vec2(0.0f, 1.0f)}) {
    v.uv = uv;
    mesh.vertices.push_back(v);
  }
}

}  // namespace detail

void update(base::debug_draw::Shared& shared, ecs::Entity lines_entity, const render::RenderSender& render_tx) {
  std::lock_guard lock(shared.mutex);
  mesh::DefaultGeometry mesh;
  mesh.topology = mesh::Topology::LineList;
  shared.draw.tick([&](const base::debug_draw::DebugLine& line) { detail::add_line(mesh, line); });
  render::send(render_tx, {render::RenderCommand::UploadMesh{std::move(mesh), render::MeshTarget::by_entity(lines_entity)}});
}

void update_simulation(base::debug_draw::Shared& shared, ecs::Entity view_entity,
                       const render::RenderSender& render_tx) {
  PROFILE_SCOPE("game::system::debug_draw::update_simulation");
  std::lock_guard lock(shared.mutex);
  mesh::DefaultGeometry mesh;
  mesh.topology = mesh::Topology::LineList;
  for (const auto& point : shared.draw.points) detail::add_point(mesh, point);
  render::send(render_tx, {render::RenderCommand::UploadMesh{std::move(mesh), render::MeshTarget::by_entity(view_entity)}});
  // The points are cleared only after the upload is sent and while the lock is still held, so a
  // point added by another thread cannot be lost between building and clearing.
  shared.draw.points.clear();
}

}  // namespace game::system::debug_draw
