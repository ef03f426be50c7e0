// game/update_loop/plant_draw.hpp
// What the renderer draws of the plants and the moss, built by the plant worker from the garden
// after every change and sent on the draw-data channel: per species the GPU records of stems
// and leaves (mesh::plant_mesh::GpuPlantData), the stems and leaves as index-only geometry that
// names those records, and the flowers as placed models, all three split into chunks of 16
// voxels with level-of-detail pieces; and for the moss one list of MossCell records.
// Runs on the plant worker's thread; update_meshes builds the species in parallel tasks of the
// thread pool (each task reads the garden and writes its own result) and sends in slot order.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/random.hpp"
#include "game/update_loop/messages.hpp"
#include "mesh/plant_models.hpp"

namespace game::update_loop {

// The sending end of the draw-data channel as the worker uses it: a send that fails because the
// game's receiver is gone marks the outbox closed instead of stopping the program (the game drops
// its receiver only after Quit, so the worker just ends).
struct Outbox {
  DrawSender sender;
  bool closed = false;

  void send(DrawData message) {
    if (!closed && !sender.send(std::move(message))) closed = true;
  }
};

// The part models of every model path asked for, read once and kept while the model file keeps
// its time and size: meshing a day reads no model file unless it changed since it was read.
// Not shared between threads while it loads; filled before parallel meshing starts.
class ModelCache {
 public:
  // The models of `path` (a species' geometry path); an unreadable or invalid model is fatal.
  // The models stay valid while the pointer is held, even if the file changes and is read again.
  std::shared_ptr<const mesh::PlantLocalGeometry> get(const std::string& path);

 private:
  struct Entry {
    std::filesystem::file_time_type time;
    std::uintmax_t size = 0;
    std::shared_ptr<const mesh::PlantLocalGeometry> models;
  };
  std::map<std::string, Entry> models_;
};

// The four messages that draw one species.
struct SpeciesMeshes {
  DrawData::ChunkedGeometry leaves;
  DrawData::PlantData plant;
  DrawData::ChunkedGeometry stems;
  DrawData::ChunkedGeometry flowers;
};

// Builds the meshes of one species from its records and part models on `day` (the garden's
// step counter); random choices (leaf bytes and variations, flower bytes) come from `rng`.
SpeciesMeshes build_species_meshes(const libvirid::plant::species::Species& species, const mesh::PlantLocalGeometry& models,
                                   std::uint64_t index, std::uint32_t day, base::random::Rng& rng);

// Sends the meshes of one species in their order: leaves, plant data, stems, flowers.
void send_species_meshes(SpeciesMeshes meshes, Outbox& out);

// Builds and sends the meshes of the species at slot `index` of `garden` (which must hold it).
void update_mesh(const libvirid::garden::Garden& garden, std::uint64_t index, Outbox& out, ModelCache& models);

// Sends the moss data, then the meshes of every species in slot order.
void update_meshes(const libvirid::garden::Garden& garden, Outbox& out, ModelCache& models);

// The moss render records of every moss species in slots 0 to 3. A moss species in a higher slot
// has no byte in the record: it is left out with a warning.
std::vector<MossCell> moss_cells(const libvirid::garden::Garden& garden);

// Sends MossData with moss_cells.
void update_moss_data(const libvirid::garden::Garden& garden, Outbox& out);

namespace detail {

// q(v): world coordinates -100..100 onto 0..65535, clamped and truncated.
std::uint16_t position_code(float v);
// a(v): a unit-vector component -1..1 onto 0..255, clamped and truncated.
std::uint8_t axis_code(float v);
// The chunk of a world position: its voxel divided by 16, rounded toward zero. A position that
// is not finite or whose voxel does not fit in 32 bits is fatal.
mesh::ChunkCoord chunk_of(const base::types::Vec3& p);
// The GPU record of a stem segment.
mesh::plant_mesh::GpuStem gpu_stem(const libvirid::plant::stem::Stem& stem);
// The ring point count of a stem of `radius` at detail level 0, 1 or 2.
std::uint32_t ring_points(float radius, int detail);

}  // namespace detail
}  // namespace game::update_loop
