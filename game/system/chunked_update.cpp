#include "game/system/chunked_update.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include <tbb/parallel_for.h>

#include <glm/common.hpp>
#include <glm/vector_relational.hpp>

#include "base/fatal.hpp"
#include "base/log.hpp"
#include "base/types.hpp"
#include "game/components.hpp"
#include "game/physics.hpp"
#include "game/world_picking.hpp"

namespace game::system::chunked_update {

std::expected<void, std::string> check_world_size(glm::ivec3 size) {
  if (size.x <= 0 || size.y <= 0 || size.z <= 0)
    return std::unexpected("world size " + std::to_string(size.x) + " x " + std::to_string(size.y) + " x " +
                           std::to_string(size.z) + " is empty");
  if (size.x % kChunkSize != 0 || size.z % kChunkSize != 0)
    return std::unexpected("world size " + std::to_string(size.x) + " x " + std::to_string(size.y) + " x " +
                           std::to_string(size.z) + ": x and z must be multiples of 16");
  return {};
}

UpdateRegistry::UpdateRegistry(glm::ivec3 size) {
  // Worlds from outside input were refused by check_world_size already.
  base::check(size.x >= 0 && size.z >= 0 && size.x % kChunkSize == 0 && size.z % kChunkSize == 0,
              "world size along x and z must be a multiple of 16");
  chunks_x_ = size.x / kChunkSize;
  chunks_z_ = size.z / kChunkSize;
  chunks_.assign(static_cast<std::size_t>(chunks_x_) * chunks_z_, kAllConsumers);
  dirty_.push_back({glm::ivec3(0), size});
}

namespace {

// `v + d` held at the bounds of int instead of overflowing.
int saturating_add(int v, int d) {
  return static_cast<int>(std::clamp<std::int64_t>(std::int64_t{v} + d, std::numeric_limits<int>::min(),
                                                   std::numeric_limits<int>::max()));
}

glm::ivec3 saturating_add(glm::ivec3 p, int d) {
  return {saturating_add(p.x, d), saturating_add(p.y, d), saturating_add(p.z, d)};
}

// The chunk range [lo, hi) that voxels `p - 1 .. p + 1` touch along one axis, clipped to
// [0, chunks). Computed in 64 bits so positions at the ends of int only clip.
std::pair<int, int> chunk_span(int p, int chunks) {
  // Integer division rounds toward zero, so voxels just below 0 still touch chunk 0.
  const std::int64_t lo = std::max<std::int64_t>((std::int64_t{p} - 1) / kChunkSize, 0);
  const std::int64_t hi = std::min<std::int64_t>((std::int64_t{p} + 2) / kChunkSize + 1, chunks);
  return {static_cast<int>(std::min<std::int64_t>(lo, chunks)), static_cast<int>(std::max<std::int64_t>(hi, 0))};
}

}  // namespace

void UpdateRegistry::mark_dirty(glm::ivec3 p) {
  dirty_.push_back({saturating_add(p, -1), saturating_add(p, 2)});
  const auto [x0, x1] = chunk_span(p.x, chunks_x_);
  const auto [z0, z1] = chunk_span(p.z, chunks_z_);
  if (x0 >= x1 || z0 >= z1) return;
  for (int cx = x0; cx < x1; ++cx) {
    std::uint8_t* row = chunks_.data() + static_cast<std::size_t>(cx) * chunks_z_;
    for (int cz = z0; cz < z1; ++cz) row[cz] |= kAllConsumers;
  }
}

void UpdateRegistry::update_all() {
  for (std::uint8_t& flags : chunks_) flags |= kAllConsumers;
}

}  // namespace game::system::chunked_update

namespace game::system::chunked_update {

namespace {

using base::terrain_cell::TerrainCell;

constexpr std::uint32_t rgba(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a) {
  return r | g << 8 | b << 16 | a << 24;
}

glm::ivec3 clamp_to(glm::ivec3 v, glm::ivec3 size) { return glm::clamp(v, glm::ivec3(0), size); }

// Lets bodies resting near an edited box fall or float again.
void wake_bodies(ecs::EntityStore& entities, const VoxelBox& box) {
  const glm::vec3 lo = (glm::vec3(box.min) - 1.0f) * base::types::kVoxelSize;
  const glm::vec3 hi = (glm::vec3(box.max) + 2.0f) * base::types::kVoxelSize;
  // Removal is deferred until the query ends, so the walk sees every body.
  entities.each<const components::Base, const physics::Physics, const physics::Sleeping>(
      [&](ecs::Entity e, const components::Base& base, const physics::Physics&, const physics::Sleeping&) {
        const glm::vec3 p(base.transform[3]);
        if (glm::all(glm::lessThan(lo, p)) && glm::all(glm::lessThan(p, hi))) entities.remove<physics::Sleeping>(e);
      });
}

base::Array3<std::uint32_t> albedo_of(const base::Array3<TerrainCell>& cells, const VoxelBox& box) {
  const glm::ivec3 size = box.max - box.min;
  base::Array3<std::uint32_t> out({static_cast<std::size_t>(size.x), static_cast<std::size_t>(size.y),
                                   static_cast<std::size_t>(size.z)});
  std::uint32_t* dst = out.data().data();
  for (int x = box.min.x; x < box.max.x; ++x)
    for (int y = box.min.y; y < box.max.y; ++y) {
      const TerrainCell* row = &cells.data()[cells.index(static_cast<std::size_t>(x), static_cast<std::size_t>(y),
                                                         static_cast<std::size_t>(box.min.z))];
      for (int z = 0; z < size.z; ++z) *dst++ = gi_albedo(row[z]);
    }
  return out;
}

}  // namespace

std::uint32_t gi_albedo(TerrainCell cell) {
  switch (cell) {
    case TerrainCell::Air: return rgba(255, 255, 255, 0);
    case TerrainCell::Concrete:
    case TerrainCell::ConcreteOrnament:
    case TerrainCell::ConcreteTiles:
    case TerrainCell::ConcreteBox: return rgba(160, 155, 153, 255);
    case TerrainCell::Color1: return rgba(223, 112, 37, 255);
    case TerrainCell::Color2: return rgba(172, 49, 49, 255);
    case TerrainCell::Color3: return rgba(98, 155, 255, 255);
    case TerrainCell::Metal:
    case TerrainCell::Gabion: return rgba(47, 95, 130, 255);
    case TerrainCell::Soil: return rgba(180, 132, 90, 255);
    case TerrainCell::Walkway:
    case TerrainCell::BeamX:
    case TerrainCell::BeamY:
    case TerrainCell::BeamZ: return rgba(180, 132, 90, 76);
  }
  return rgba(255, 255, 255, 0);
}

void update(UpdateRegistry& registry, objects::Terrain& layers, const base::Array3<TerrainCell>& cells,
            ecs::EntityStore& entities, const render::RenderSender& render_tx) {
  auto& log = base::log::get("game::system::chunked_update");
  const glm::ivec3 size(static_cast<int>(cells.nx()), static_cast<int>(cells.ny()), static_cast<int>(cells.nz()));

  for (const VoxelBox& dirty : registry.take_dirty()) {
    if (glm::any(glm::greaterThan(dirty.min, dirty.max))) continue;
    // An edit beside the grid's faces marks voxels outside it; only the part inside is meshed.
    const VoxelBox box{clamp_to(dirty.min, size), clamp_to(dirty.max, size)};
    for (objects::TerrainLayer& layer : layers) {
      log.debug("recalculating {},({}, {}, {}),({}, {}, {})", layer.name, box.min.x, box.min.y, box.min.z, box.max.x,
                box.max.y, box.max.z);
      layer.generator.recalculate(cells, box.min, box.max);
    }
    wake_bodies(entities, dirty);
    // The lighting volume can miss an update: it is refreshed with the next edit there.
    (void)render_tx.send({render::RenderCommand::PartialVoxelUpdate{albedo_of(cells, box), box.min}});
  }

  std::vector<std::pair<int, int>> drained;
  registry.drain_chunks(kTerrainMeshBit, [&](int cx, int cz) { drained.emplace_back(cx, cz); });
  // The chunks merge a batch at a time: every layer's merge of every chunk in the batch at once on
  // the thread pool (each reads its layer's store and writes only its chunk's merge index), then
  // in order the picking meshes and the uploads.
  struct Merge {
    objects::TerrainLayer* layer;
    ecs::Entity entity;
    int cx, cz;
    const mesh::DefaultGeometry* previous;
    mesh::DefaultGeometry merged;
  };
  constexpr std::size_t kBatchChunks = 8;
  std::vector<Merge> batch;
  for (std::size_t first = 0; first < drained.size(); first += kBatchChunks) {
    batch.clear();
    for (std::size_t k = first; k < std::min(drained.size(), first + kBatchChunks); ++k) {
      const auto [cx, cz] = drained[k];
      const objects::ChunkBox chunk = objects::chunk_box(cx, cz, size);
      log.debug("chunk update:({}, {}, {}),({}, {}, {})", chunk.min.x, chunk.min.y, chunk.min.z, chunk.max.x,
                chunk.max.y, chunk.max.z);
      for (objects::TerrainLayer& layer : layers) {
        const ecs::Entity entity = layer.chunk(static_cast<std::size_t>(cx), static_cast<std::size_t>(cz));
        const auto* picking = entities.alive(entity) ? entities.get<world_picking::PickableTriMesh>(entity) : nullptr;
        // The picking mesh is the chunk's last merge: the new one copies its unedited runs.
        batch.push_back({&layer, entity, cx, cz, picking != nullptr ? &picking->mesh : nullptr, {}});
      }
    }
    tbb::parallel_for(std::size_t{0}, batch.size(), [&](std::size_t i) {
      Merge& m = batch[i];
      m.merged = m.layer->chunk_mesh(m.cx, m.cz, size, m.previous);
    });
    for (Merge& m : batch) {
      // A chunk re-meshed before refills its picking mesh, keeping that storage.
      if (entities.alive(m.entity)) {
        if (auto* picking = entities.get<world_picking::PickableTriMesh>(m.entity))
          picking->mesh = m.merged;
        else
          entities.add(m.entity, world_picking::PickableTriMesh{m.merged});
      }
      render::send(render_tx,
                   {render::RenderCommand::UploadMesh{std::move(m.merged), render::MeshTarget::by_entity(m.entity)}});
    }
  }
}

}  // namespace game::system::chunked_update
