/*
 * Manages two shared GPU buffers, one of vertices and one of indices, from which every mesh takes
 * byte ranges. Each buffer has a range allocator spanning its full capacity, while the GPU buffer
 * itself starts smaller and is replaced by a larger copy once a write reaches past its end. An
 * upload allocates ranges for each level of detail, queues the bytes and stores a MeshEntry under
 * a new handle. The ids of released handles are drained and their ranges freed at the start of
 * upload_bytes and whenever a garden level finds no room. Garden meshes also draw on a separate
 * byte budget, and levels that miss it are left out, counted and logged.
 */
#include "app/render/mesh_manager.hpp"

#include <algorithm>
#include <cstdio>

#include "base/fatal.hpp"
#include "base/log.hpp"
#include "base/profiler.hpp"

namespace app::render::mesh_manager {
namespace {

spdlog::logger& log() { return base::log::get("main::render::mesh_manager"); }

// Rounds up to a multiple: 10 bytes in words of 4 give 12, and 12 stays 12.
std::uint64_t round_up(std::uint64_t bytes, std::uint64_t multiple) { return (bytes + multiple - 1) / multiple * multiple; }

std::span<const std::byte> bytes_of(std::span<const std::uint32_t> indices) { return std::as_bytes(indices); }

constexpr WGPUBufferUsage kVertexUsage = WGPUBufferUsage_Vertex | WGPUBufferUsage_CopyDst | WGPUBufferUsage_CopySrc;
constexpr WGPUBufferUsage kIndexUsage = WGPUBufferUsage_Index | WGPUBufferUsage_CopyDst | WGPUBufferUsage_CopySrc;

// A buffer size: at most the capacity, at least one word, a whole number of words (copies move
// whole words).
std::uint64_t buffer_bytes(std::uint64_t wanted, std::uint64_t capacity) {
  // A wanted size of 0 gives 4; 10 with a capacity of 1000 gives 12; a size beyond the capacity
  // gives the capacity rounded up to a whole word.
  return round_up(std::max<std::uint64_t>(std::min(wanted, capacity), 4), 4);
}

gpu::Device own_reference(const gpu::Device& device) {
  // Takes a reference of its own on the device before wrapping the same handle, so the caller's
  // wrapper and this one each hold a reference.
  wgpuDeviceAddRef(device.get());
  return gpu::Device(device.get());
}

}  // namespace

std::uint64_t grown_buffer_bytes(std::uint64_t end, std::uint64_t capacity, std::uint64_t step) {
  // The end is never past the capacity (the allocator covers no more), so neither is the result.
  return buffer_bytes(round_up(end + end / 4, std::max<std::uint64_t>(step, 1)), capacity);
}

// The allocators cover the whole capacities from the start, while the GPU buffers begin at the
// start sizes; grow closes the gap when a written range ends past the current buffer.
MeshManager::MeshManager(const gpu::Device& device, const Capacities& capacities)
    : device_(own_reference(device)),
      vertex_capacity_(capacities.vertex_bytes),
      index_capacity_(capacities.index_bytes),
      vertex_buffer_bytes_(buffer_bytes(capacities.start_vertex_bytes, capacities.vertex_bytes)),
      index_buffer_bytes_(buffer_bytes(capacities.start_index_bytes, capacities.index_bytes)),
      growth_step_bytes_(capacities.growth_step_bytes),
      garden_vertex_room_(capacities.garden_vertex_bytes),
      garden_index_room_(capacities.garden_index_bytes),
      vertex_buffer_(gpu::create_buffer(device, {"vertex_buffer", vertex_buffer_bytes_, kVertexUsage})),
      index_buffer_(gpu::create_buffer(device, {"index_buffer", index_buffer_bytes_, kIndexUsage})),
      index_allocator_({0, capacities.index_bytes}),
      vertex_allocator_({0, capacities.vertex_bytes}) {}

void MeshManager::grow(gpu::Buffer& buffer, std::uint64_t& size, std::uint64_t end, std::uint64_t capacity,
                       const char* label, WGPUBufferUsage usage, const gpu::Queue& queue) {
  // A range that ends within the current buffer needs no growth.
  if (end <= size) return;
  const std::uint64_t grown = grown_buffer_bytes(end, capacity, growth_step_bytes_);
  gpu::Buffer larger = gpu::create_buffer(device_, {label, grown, usage});
  gpu::CommandEncoder encoder = gpu::create_command_encoder(device_, "grow mesh buffer");
  // Only the old buffer's bytes are copied. The copy is submitted before the caller writes through
  // the same queue, so queue order puts the old contents in place first.
  wgpuCommandEncoderCopyBufferToBuffer(encoder.get(), buffer.get(), 0, larger.get(), 0, size);
  gpu::submit(queue, std::move(encoder));
  buffer = std::move(larger);
  // The size now tracks the new buffer, while the capacity stays the upper limit.
  size = grown;
}

void MeshManager::write_indices(const gpu::Queue& queue, ByteRange range, std::span<const std::uint32_t> indices) {
  grow(index_buffer_, index_buffer_bytes_, range.end, index_capacity_, "index_buffer", kIndexUsage, queue);
  gpu::write_buffer(queue, index_buffer_, range.start, bytes_of(indices));
  // queued_bytes_ counts every byte handed to the queue, whether indices or vertices.
  queued_bytes_ += indices.size_bytes();
}

void MeshManager::write_vertices(const gpu::Queue& queue, ByteRange range, std::span<const std::byte> vertices) {
  grow(vertex_buffer_, vertex_buffer_bytes_, range.end, vertex_capacity_, "vertex_buffer", kVertexUsage, queue);
  gpu::write_buffer(queue, vertex_buffer_, range.start, vertices);
  queued_bytes_ += vertices.size();
}

std::expected<ByteRange, range_alloc::RangeAllocationError<std::uint64_t>> MeshManager::allocate_vertices(
    std::uint64_t bytes) {
  // The allocator holds a whole multiple of kVertexAlignment, but the returned range ends at start
  // + bytes. free_vertices rounds the length up again, so the two functions must stay in step.
  auto range = vertex_allocator_.allocate_range(round_up(bytes, kVertexAlignment));
  // Passes the allocator's error on unchanged.
  if (!range) return range;
  return ByteRange{range->start, range->start + bytes};
}

void MeshManager::free_vertices(ByteRange range) {
  vertex_allocator_.free_range({range.start, range.start + round_up(range.length(), kVertexAlignment)});
}

MeshHandle MeshManager::insert(MeshEntry entry) {
  // Counts entries that have left-out levels, so free_unused can tell when none remain.
  if (entry.levels_left_out > 0) ++entries_left_short_;
  return terminal_.new_handle(meshes_.put(std::move(entry)));
}

MeshHandle MeshManager::upload_bytes(std::span<const std::byte> vertices, std::size_t vertex_count,
                                     std::span<const std::uint32_t> indices,
                                     const std::optional<base::types::Aabb3>& bounds, const gpu::Queue& queue) {
  PROFILE_SCOPE("upload");
  // Freeing released meshes first lets this upload reuse their ranges.
  free_unused();
  MeshEntry entry;
  entry.bounds = bounds;
  // With no vertices or no indices, the entry has no levels; it still gets a handle, and
  // choose_level returns none for it.
  if (vertex_count > 0 && !indices.empty()) {
    const auto index_range = index_allocator_.allocate_range(indices.size_bytes());
    // A full buffer is fatal here.
    if (!index_range) base::fatal_unexpected(range_alloc::debug_string(index_range.error()));
    const auto vertex_range = allocate_vertices(vertices.size());
    if (!vertex_range) base::fatal_unexpected(range_alloc::debug_string(vertex_range.error()));
    write_indices(queue, *index_range, indices);
    write_vertices(queue, *vertex_range, vertices);
    entry.lods.push_back({*vertex_range, *index_range, kSingleLevelDistance});
  }
  return insert(std::move(entry));
}

MeshHandle MeshManager::upload_lod(std::span<const std::pair<mesh::UploadableGeometry, float>> levels,
                                   const gpu::Queue& queue, game::render::MeshRoom room) {
  PROFILE_SCOPE("upload_lod");
  // Lets a successful range pass through; on failure it logs the size, prints the buffer
  // statistics and stops the program.
  const auto stop_when_full = [this](const auto& range, std::uint64_t bytes) {
    if (range) return;
    log().error("Cannot allocate {} bytes!", bytes);
    print_stats();
    base::fatal(base::kExplicitStop);
  };

  MeshEntry entry;
  entry.room = room;
  for (const auto& [level, distance] : levels) {
    PROFILE_SCOPE("upload");
    // Skips a level with no indices, or with a vertex list that is present but empty, without
    // counting it as left out.
    if (level.indices.empty()) continue;
    if (level.vertices && level.vertices->empty()) continue;
    // Garden levels go through the garden budget; a level that does not fit is left out, and the
    // remaining levels are still tried.
    if (room == game::render::MeshRoom::Garden) {
      if (std::optional<LodRange> placed = garden_level(level, distance, queue)) {
        entry.lods.push_back(*placed);
      } else {
        ++entry.levels_left_out;
        leave_out(level);
      }
      continue;
    }
    const std::uint64_t index_bytes = std::span(level.indices).size_bytes();
    const auto index_range = index_allocator_.allocate_range(index_bytes);
    stop_when_full(index_range, index_bytes);
    write_indices(queue, *index_range, level.indices);

    // A level without its own vertex list gets no vertex range, so its draw record uses base
    // vertex 0.
    std::optional<ByteRange> vertex_range;
    if (level.vertices) {
      const std::span<const std::byte> vertex_bytes = std::as_bytes(std::span(*level.vertices));
      const auto allocated = allocate_vertices(vertex_bytes.size());
      stop_when_full(allocated, vertex_bytes.size());
      write_vertices(queue, *allocated, vertex_bytes);
      vertex_range = *allocated;
    }
    entry.lods.push_back({vertex_range, *index_range, distance});
  }
  // An empty list makes a mesh that draws nothing.
  if (!levels.empty()) entry.bounds = levels.front().first.bounds;
  // The bounds set just above come from the first level given, even when that level was skipped.
  return insert(std::move(entry));
}

std::optional<LodRange> MeshManager::garden_level(const mesh::UploadableGeometry& level, float distance,
                                                  const gpu::Queue& queue) {
  const std::uint64_t index_bytes = std::span(level.indices).size_bytes();
  const std::uint64_t vertex_bytes = level.vertices ? std::as_bytes(std::span(*level.vertices)).size() : 0;
  // Counts vertex bytes as the allocator holds them, with the same rounding that drain_released
  // subtracts.
  const std::uint64_t vertex_held = round_up(vertex_bytes, kVertexAlignment);
  // Both ranges, or neither: a level whose vertices find no room gives its indices back.
  const auto allocate = [&]() -> std::optional<std::pair<ByteRange, std::optional<ByteRange>>> {
    // Free room is the budget minus its use, clamped so it cannot wrap below zero. With a 100 MB
    // index room and 90 MB used, a 15 MB level is refused before the allocator is asked.
    if (index_bytes > garden_index_room_ - std::min(garden_index_bytes_, garden_index_room_) ||
        vertex_held > garden_vertex_room_ - std::min(garden_vertex_bytes_, garden_vertex_room_))
      return std::nullopt;
    const auto index_range = index_allocator_.allocate_range(index_bytes);
    if (!index_range) return std::nullopt;
    // A level without vertices needs only its index range.
    if (!level.vertices) return std::pair{*index_range, std::optional<ByteRange>()};
    const auto vertex_range = allocate_vertices(vertex_bytes);
    if (!vertex_range) {
      index_allocator_.free_range(*index_range);
      return std::nullopt;
    }
    return std::pair{*index_range, std::optional<ByteRange>(*vertex_range)};
  };
  auto ranges = allocate();
  if (!ranges) {
    // The meshes this level replaces may have been released but not yet freed.
    drain_released();
    // This second attempt is the last; if it also fails, the level is left out.
    ranges = allocate();
    if (!ranges) return std::nullopt;
  }
  const auto& [index_range, vertex_range] = *ranges;
  write_indices(queue, index_range, level.indices);
  if (vertex_range) write_vertices(queue, *vertex_range, std::as_bytes(std::span(*level.vertices)));
  // The budget counters rise only after both ranges are written, and by the same amounts
  // drain_released later subtracts.
  garden_index_bytes_ += index_bytes;
  garden_vertex_bytes_ += vertex_held;
  return LodRange{vertex_range, index_range, distance};
}

void MeshManager::leave_out(const mesh::UploadableGeometry& level) {
  ++garden_levels_left_out_;
  ++left_out_since_logged_;
  // Only the first left-out level of a shortfall is logged; later ones are just counted until
  // free_unused reports recovery.
  if (garden_short_logged_) return;
  garden_short_logged_ = true;
  const std::uint64_t vertex_bytes = level.vertices ? level.vertices->size() * sizeof(mesh::vertex::DefaultVertex) : 0;
  log().warn(
      "The garden's meshes outgrow their room in the mesh buffers ({} of {} MB of indices, {} of {} MB of vertices): "
      "a level of detail of {} index bytes and {} vertex bytes is not drawn, nor any other garden level that does not "
      "fit, until the garden is drawn whole again",
      garden_index_bytes_ / 1'000'000, garden_index_room_ / 1'000'000, garden_vertex_bytes_ / 1'000'000,
      garden_vertex_room_ / 1'000'000, std::span(level.indices).size_bytes(), vertex_bytes);
}

void MeshManager::drain_released() {
  // Takes each released id once; an id without an entry is fatal.
  while (const std::optional<GeometryId> id = terminal_.next_released()) {
    if (!meshes_.contains(*id)) base::fatal("released mesh " + std::to_string(*id) + " has no entry");
    const MeshEntry entry = meshes_.remove(*id);
    const bool garden = entry.room == game::render::MeshRoom::Garden;
    for (const LodRange& lod : entry.lods) {
      index_allocator_.free_range(lod.index_range);
      if (lod.vertex_range) free_vertices(*lod.vertex_range);
      // Every level frees its ranges, but only garden entries also give bytes back to the garden
      // budget.
      if (!garden) continue;
      garden_index_bytes_ -= lod.index_range.length();
      if (lod.vertex_range) garden_vertex_bytes_ -= round_up(lod.vertex_range->length(), kVertexAlignment);
    }
    if (entry.levels_left_out > 0) --entries_left_short_;
  }
}

void MeshManager::free_unused() {
  PROFILE_SCOPE("free_unused");
  drain_released();
  // Recovery is reported once no live entry has left-out levels, together with the count of levels
  // left out since the warning.
  if (garden_short_logged_ && entries_left_short_ == 0) {
    log().info("Every garden mesh is drawn whole again; {} levels of detail were left undrawn meanwhile",
               left_out_since_logged_);
    garden_short_logged_ = false;
    left_out_since_logged_ = 0;
  }
}

const MeshEntry& MeshManager::entry(GeometryId id) const {
  const MeshEntry* found = meshes_.get(id);
  // A missing entry is fatal rather than returned empty.
  if (!found) base::fatal("mesh " + std::to_string(id) + " has no entry");
  return *found;
}

void MeshManager::print_stats() const {
  std::uint64_t vertex_bytes = 0;
  std::uint64_t index_bytes = 0;
  // Sums the bytes of live levels; vertex lengths are the exact sizes, not the rounded amounts the
  // allocator holds.
  meshes_.for_each([&](GeometryId, const MeshEntry& entry) {
    for (const LodRange& lod : entry.lods) {
      if (lod.vertex_range) vertex_bytes += lod.vertex_range->length();
      index_bytes += lod.index_range.length();
    }
  });
  // Shown in whole megabytes, rounded down: 1,900,000 bytes show as 1.
  log().info("Vertex buffer:{}", vertex_bytes / 1'000'000);
  log().info("Index buffer:{}", index_bytes / 1'000'000);
  std::printf("Index buffer:\n");
  std::fflush(stdout);
  print_buffer_stats(index_allocator_);
  std::printf("Vertex buffer:\n");
  std::fflush(stdout);
  print_buffer_stats(vertex_allocator_);
}

void print_buffer_stats(const ByteAllocator& allocator) {
  const std::vector<ByteRange> runs = allocator.allocated_ranges();
  std::uint64_t used = 0;
  std::uint64_t largest_alloc = 0;
  for (const ByteRange& run : runs) {
    log().info("Alloc:{}MB", run.length() / 1'000'000);
    used += run.length();
    largest_alloc = std::max(largest_alloc, run.length());
  }
  std::uint64_t largest_empty = 0;
  // The largest free run shows how far the free space is split up.
  for (const ByteRange& free : allocator.free_ranges()) largest_empty = std::max(largest_empty, free.length());
  log().info("Largest empty:{}MB", largest_empty / 1'000'000);
  log().info("Largest alloc:{}MB", largest_alloc / 1'000'000);
  // A percentage of the allocator's whole range: 30 MB used of 120 MB shows 25.
  log().info("Used:{}%", used * 100 / allocator.initial_range().end);
}

}  // namespace app::render::mesh_manager
