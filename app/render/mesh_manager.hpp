// app/render/mesh_manager.hpp
// Every GPU mesh of the program, in one shared vertex buffer and one shared index buffer
// carved into byte ranges. Each buffer starts small and is replaced by a larger copy when an
// allocation reaches past its end (a mesh's ranges never move); its allocator covers the whole
// capacity from the start. A mesh is named by its GeometryId and held through counted handles;
// after the last handle goes, the next free_unused (each frame, and before each upload) frees
// its ranges. Owned by the renderer, main thread only; handles may be released on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/render/gpu.hpp"
#include "app/render/handle.hpp"
#include "app/render/range_alloc.hpp"
#include "base/slot_store.hpp"
#include "base/types.hpp"
#include "game/render.hpp"
#include "mesh/geometry.hpp"
#include "mesh/vertex.hpp"

namespace app::render::mesh_manager {

// The slot index of a mesh's entry.
using GeometryId = std::uint64_t;
using MeshHandle = handle::Handle<GeometryId>;
using ByteRange = range_alloc::Range<std::uint64_t>;
using ByteAllocator = range_alloc::RangeAllocator<std::uint64_t>;

// The level-of-detail distance of a mesh uploaded as one level.
inline constexpr float kSingleLevelDistance = 100000.0f;

// Every vertex range starts on a multiple of the scene vertex's size, so that a scene mesh's
// base vertex (range start / 56) addresses its own first vertex even when 20-byte interface
// meshes share the buffer: vertex allocations are rounded up to whole multiples of 56 bytes.
inline constexpr std::uint64_t kVertexAlignment = sizeof(mesh::vertex::DefaultVertex);

// One level of detail of a mesh.
struct LodRange {
  std::optional<ByteRange> vertex_range;  // the level's own vertices, exactly their bytes
  ByteRange index_range;                  // its 32-bit indices, counting from its first vertex
  float max_distance = kSingleLevelDistance;  // serves viewing distances below this

  bool operator==(const LodRange&) const = default;
};

// One mesh; it never changes after insertion.
struct MeshEntry {
  std::vector<LodRange> lods;  // nearest level first; empty for a mesh that draws nothing
  std::optional<base::types::Aabb3> bounds;
  game::render::MeshRoom room = game::render::MeshRoom::Program;  // whose room its ranges take
  std::uint32_t levels_left_out = 0;  // garden levels that found no room and are not drawn
};

static_assert(std::is_same_v<GeometryId, base::slot_store::SlotStore<MeshEntry>::Index>);

// The sizes of the two shared buffers (both can be copied from, so tests read them back).
// `vertex_bytes` and `index_bytes` are the most each buffer may grow to (the byte ranges its
// allocator hands out), by default the game's kMeshBufferCapacity, which the game keeps the
// terrain within, plus the garden's room on top; the buffers start at the `start_` sizes (at
// most the capacity) and grow by grown_buffer_bytes, in whole `growth_step_bytes`, when an
// allocation reaches past their end. On a driver whose device memory is host memory a buffer
// costs resident memory for its whole size, used or not (the library clears a new buffer's
// unwritten part). The garden's meshes together take at most `garden_vertex_bytes` and
// `garden_index_bytes` of the buffers, so that they never take the room of the others.
struct Capacities {
  std::uint64_t vertex_bytes =
      game::render::kMeshBufferCapacity.vertex_bytes + game::render::kGardenMeshRoom.vertex_bytes;
  std::uint64_t index_bytes = game::render::kMeshBufferCapacity.index_bytes + game::render::kGardenMeshRoom.index_bytes;
  std::uint64_t start_vertex_bytes = 32u << 20;
  std::uint64_t start_index_bytes = 8u << 20;
  std::uint64_t growth_step_bytes = 4u << 20;
  std::uint64_t garden_vertex_bytes = game::render::kGardenMeshRoom.vertex_bytes;
  std::uint64_t garden_index_bytes = game::render::kGardenMeshRoom.index_bytes;
};

// The size a buffer grows to when an allocation ends at `end`, past the buffer's end: the end
// plus a quarter, rounded up to whole `step`s, at most `capacity` (never less than the end,
// which is never past the capacity), and a whole number of words. Doubling would leave up to
// half of a large buffer unused but resident; a quarter keeps the number of growths (each a
// copy of the whole buffer, with the old and new buffers alive together) small while meshes
// keep arriving.
std::uint64_t grown_buffer_bytes(std::uint64_t end, std::uint64_t capacity, std::uint64_t step);

class MeshManager {
 public:
  // Creates the two buffers ("vertex_buffer", "index_buffer") at their start sizes, their
  // allocators over the whole capacities, an empty table and the handle terminal.
  MeshManager(const gpu::Device& device, const Capacities& capacities = {});

  // Uploads one mesh of DefaultVertex or MenuVertex as a single level: drains released ids
  // first, then allocates and queues the writes. A mesh without vertices or without indices
  // gets an entry with no levels. A full buffer is fatal.
  template <typename Vertex>
  MeshHandle upload(const mesh::GeometryData<Vertex>& geometry, const gpu::Queue& queue) {
    return upload_bytes(std::as_bytes(std::span(geometry.vertices)), geometry.vertices.size(), geometry.indices,
                        geometry.bounds, queue);
  }

  // Uploads a mesh with levels of detail, nearest first, each with its maximum distance.
  // Levels without indices, or with an empty own vertex list, are left out; a level without
  // an own vertex list keeps only its index range. The bounds are the first level's. In the
  // program's room a full buffer is logged with the statistics, then fatal. In the garden's
  // room a level that would take the garden's meshes past their room, or that finds no free
  // range even after the released meshes are freed, is left out (the next farther level draws
  // in its place): the first such level is logged, and the next only after every garden mesh
  // has been drawn whole again.
  MeshHandle upload_lod(std::span<const std::pair<mesh::UploadableGeometry, float>> levels, const gpu::Queue& queue,
                        game::render::MeshRoom room = game::render::MeshRoom::Program);

  // Frees the ranges and slots of every mesh whose last handle is gone. Once every garden mesh
  // is drawn whole again after some were left short, says so (and the next shortage is
  // reported again).
  void free_unused();

  // Logs (and prints) how much of each buffer is used and how it is carved.
  void print_stats() const;

  // The entry of a live mesh; fatal for an id that is not live.
  const MeshEntry& entry(GeometryId id) const;
  // True while `id` names a live entry.
  bool contains(GeometryId id) const { return meshes_.contains(id); }
  // The entry of `id`, or null when that mesh has been freed.
  const MeshEntry* find(GeometryId id) const { return meshes_.get(id); }
  std::size_t mesh_count() const { return meshes_.count(); }

  // The current buffers; an upload may replace them by larger ones, so callers fetch them
  // again for every pass rather than keeping them.
  const gpu::Buffer& vertex_buffer() const { return vertex_buffer_; }
  const gpu::Buffer& index_buffer() const { return index_buffer_; }
  std::uint64_t vertex_buffer_bytes() const { return vertex_buffer_bytes_; }
  std::uint64_t index_buffer_bytes() const { return index_buffer_bytes_; }
  const ByteAllocator& vertex_allocator() const { return vertex_allocator_; }
  const ByteAllocator& index_allocator() const { return index_allocator_; }
  // Every byte the uploads have queued for writing so far, vertices and indices.
  std::uint64_t queued_bytes() const { return queued_bytes_; }
  // What the live garden meshes take of each buffer, and how many garden levels the manager has
  // left undrawn for want of room over its life.
  std::uint64_t garden_vertex_bytes() const { return garden_vertex_bytes_; }
  std::uint64_t garden_index_bytes() const { return garden_index_bytes_; }
  std::uint64_t garden_levels_left_out() const { return garden_levels_left_out_; }

 private:
  MeshHandle upload_bytes(std::span<const std::byte> vertices, std::size_t vertex_count,
                          std::span<const std::uint32_t> indices, const std::optional<base::types::Aabb3>& bounds,
                          const gpu::Queue& queue);
  // Allocates vertex bytes rounded up to kVertexAlignment and returns exactly `bytes` of them.
  std::expected<ByteRange, range_alloc::RangeAllocationError<std::uint64_t>> allocate_vertices(std::uint64_t bytes);
  void free_vertices(ByteRange range);
  MeshHandle insert(MeshEntry entry);
  // Frees what free_unused frees, without looking at the garden's shortage.
  void drain_released();
  // Places one garden level in the garden's room, or answers none when it finds no room.
  std::optional<LodRange> garden_level(const mesh::UploadableGeometry& level, float distance, const gpu::Queue& queue);
  // Counts and (once until the garden is drawn whole again) logs a garden level left out.
  void leave_out(const mesh::UploadableGeometry& level);
  // Makes `buffer` (now `size` bytes) hold at least `end` bytes: a larger buffer with the old
  // contents copied over on the queue (after every write queued so far) replaces it.
  void grow(gpu::Buffer& buffer, std::uint64_t& size, std::uint64_t end, std::uint64_t capacity,
            const char* label, WGPUBufferUsage usage, const gpu::Queue& queue);
  void write_indices(const gpu::Queue& queue, ByteRange range, std::span<const std::uint32_t> indices);
  void write_vertices(const gpu::Queue& queue, ByteRange range, std::span<const std::byte> vertices);

  // Declared so that destruction runs: entries, terminal, allocators, buffers, device.
  gpu::Device device_;
  std::uint64_t vertex_capacity_ = 0;
  std::uint64_t index_capacity_ = 0;
  std::uint64_t vertex_buffer_bytes_ = 0;
  std::uint64_t index_buffer_bytes_ = 0;
  std::uint64_t growth_step_bytes_ = 0;
  std::uint64_t queued_bytes_ = 0;
  std::uint64_t garden_vertex_room_ = 0;
  std::uint64_t garden_index_room_ = 0;
  std::uint64_t garden_vertex_bytes_ = 0;  // allocated, vertex ranges rounded as the allocator holds them
  std::uint64_t garden_index_bytes_ = 0;
  std::uint64_t garden_levels_left_out_ = 0;
  std::uint64_t entries_left_short_ = 0;    // live entries with a level left out
  std::uint64_t left_out_since_logged_ = 0;  // garden levels left out since the report
  bool garden_short_logged_ = false;         // the garden's want of room has been reported
  gpu::Buffer vertex_buffer_;
  gpu::Buffer index_buffer_;
  ByteAllocator index_allocator_;
  ByteAllocator vertex_allocator_;
  handle::Terminal<GeometryId> terminal_;
  base::slot_store::SlotStore<MeshEntry> meshes_;
};

// Logs how one allocator carves its buffer: each allocated run, the largest free and
// allocated runs in whole megabytes, and the share in use.
void print_buffer_stats(const ByteAllocator& allocator);

}  // namespace app::render::mesh_manager
