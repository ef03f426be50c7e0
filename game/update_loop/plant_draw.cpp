/*
 * Turns the garden's plant and moss records into the draw-data messages the renderer consumes. For
 * each species, stem_records walks the stems breadth-first into GPU records, leaf_records packs
 * each leaf, and leaf_model unrolls the leaf model's triangles into the same GpuPlantData.
 * leaf_chunks and stem_indices then emit index-only geometry that names those records by number,
 * while flower_geometry copies placed model vertices outright. ModelCache keeps part models
 * between days and is touched only on the calling thread: update_meshes fetches every model first,
 * builds the species in parallel with generators derived from one seed, and sends the results in
 * slot order.
 */
#include "game/update_loop/plant_draw.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>

#include <fmt/format.h>
#include <glm/geometric.hpp>
#include <oneapi/tbb/parallel_for.h>

#include "base/fatal.hpp"
#include "base/log.hpp"
#include "base/numeric.hpp"
#include "base/profiler.hpp"
#include "base/utility.hpp"
#include "mesh/passes.hpp"

namespace game::update_loop {

using base::types::Aabb3;
using base::types::Vec3;
using libvirid::plant::species::Species;
using libvirid::plant::stem::Stem;
using libvirid::plant::stem::StemIndex;
using mesh::plant_mesh::GpuLeaf;
using mesh::plant_mesh::GpuLeafVertex;
using mesh::plant_mesh::GpuStem;

namespace detail {

// Example: v = 0 gives 0.5 × 65535 = 32767.5, truncated to 32767. v = -100 gives 0, and anything
// past 100 clamps to 65535, so one step is about 0.003 world units.
std::uint16_t position_code(float v) {
  return base::saturating_cast<std::uint16_t>(std::clamp((v + 100.0f) / 200.0f * 65535.0f, 0.0f, 65535.0f));
}

// Example: 0 gives 127.5, truncated to 127; -1 gives 0 and 1 gives 255.
std::uint8_t axis_code(float v) {
  return base::saturating_cast<std::uint8_t>(std::clamp((v + 1.0f) * 0.5f * 255.0f, 0.0f, 255.0f));
}

// Because the division truncates toward zero, voxels -15 through 15 along an axis all land in
// chunk 0, which is 31 voxels wide instead of 16.
mesh::ChunkCoord chunk_of(const Vec3& p) { return base::types::world_to_voxel(p) / 16; }

// The tip comes from the translation column t[3], and the two axes from columns 0 and 1.
// radius_distance holds r + 1 in the high byte (modulo 256) and the low byte of d. Example: radius
// 0.25 and distance 12 give r = trunc(sqrt(0.25) × 255) = 127 and d = 306, so the field is 128 ×
// 256 + 306 % 256 = 32818.
GpuStem gpu_stem(const Stem& stem) {
  const auto& t = stem.transform;
  const std::uint32_t r =
      base::saturating_cast<std::uint32_t>(std::clamp(std::sqrt(stem.radius) * 255.0f, 0.0f, 255.0f));
  const std::uint32_t d = base::saturating_cast<std::uint32_t>(std::clamp(stem.distance * 25.5f, 0.0f, 65535.0f));
  GpuStem g;
  g.tip = {position_code(t[3][0]), position_code(t[3][1]), position_code(t[3][2])};
  g.radius_distance = static_cast<std::uint16_t>(((r + 1) * 256 + d % 256) % 65536);
  g.x_axis = {axis_code(t[0][0]), axis_code(t[0][1]), axis_code(t[0][2])};
  g.debug0 = stem.debug[0];
  g.y_axis = {axis_code(t[1][0]), axis_code(t[1][1]), axis_code(t[1][2])};
  g.debug1 = stem.debug[1];
  return g;
}

// k is trunc(radius × 50). Detail 2, or any radius under 0.08 (k < 4), gives a three-point ring.
// Otherwise k is capped at 24 for detail 0 and at 12 for detail 1: radius 0.2 gives 10 at both,
// radius 1 gives 24 and 12.
std::uint32_t ring_points(float radius, int detail) {
  const auto k = base::saturating_cast<std::uint32_t>(radius * 50.0f);
  if (detail == 2 || k < 4) return 3;
  return std::min(k, detail == 0 ? 24u : 12u);
}

}  // namespace detail

// Looks up or creates the entry, then examines the model file. The file is read again when the
// entry is empty, when the file cannot be located or examined, or when its write time or size
// differ from the entry's; otherwise the kept pointer is returned. Replacing the pointer leaves
// earlier holders with the older models.
std::shared_ptr<const mesh::PlantLocalGeometry> ModelCache::get(const std::string& path) {
  Entry& entry = models_[path];
  std::error_code error;
  std::filesystem::file_time_type time{};
  std::uintmax_t size = 0;
  const auto file = mesh::plant_model_file(path);
  if (file) {
    time = std::filesystem::last_write_time(*file, error);
    if (!error) size = std::filesystem::file_size(*file, error);
  }
  // A file that cannot be looked at is read again, so that its error comes from the reading.
  if (!entry.models || !file || error || entry.time != time || entry.size != size) {
    entry.models = std::make_shared<const mesh::PlantLocalGeometry>(mesh::load_plant_local_geometry(path));
    entry.time = time;
    entry.size = size;
  }
  return entry.models;
}

namespace {

using detail::position_code;

// The tip of a stem is the translation column of its transform.
Vec3 tip(const Stem& s) { return Vec3(s.transform[3]); }

void widen(Aabb3& box, const Vec3& p) {
  box.min = glm::min(box.min, p);
  box.max = glm::max(box.max, p);
}

// Every organ's parent must be a stem of the same species; a missing one stops the program, and
// the message names the organ kind given in `organ`.
const Stem& parent_stem(const Species& species, StemIndex key, std::string_view organ) {
  const Stem* s = species.stems.get(key);
  if (s == nullptr)
    base::fatal(fmt::format("{} of species {} names stem {}, which is not in the forest", organ, species.params.name,
                            libvirid::forest::to_string(key)));
  return *s;
}

// The stem records in breadth-first order, each stem's number in them by slot, and the
// (parent, child) pairs of the segments.
struct StemRecords {
  // One GpuStem per stem in walk order, then one default record at the end.
  std::vector<GpuStem> records;
  std::vector<std::uint32_t> number;  // by key slot
  std::vector<std::pair<StemIndex, StemIndex>> segments;
};

// Breadth-first order puts every parent before its children, so a segment's parent number is below
// its child's. Slots the walk does not reach keep the number UINT32_MAX. Only stems with a parent
// add a segment, so a root adds a record but no segment.
StemRecords stem_records(const Species& species) {
  StemRecords out;
  out.number.assign(species.stems.relatives.slot_count(), std::numeric_limits<std::uint32_t>::max());
  out.records.reserve(species.stems.size() + 1);
  libvirid::forest::Bfs<StemIndex> walk(species.stems.roots());
  while (const std::optional<StemIndex> key = walk.next(species.stems)) {
    out.number[key->idx] = static_cast<std::uint32_t>(out.records.size());
    out.records.push_back(detail::gpu_stem(parent_stem(species, *key, "a stem")));
    if (const StemIndex* parent = libvirid::forest::parent_node(species.stems.relatives_of(*key).parent))
      out.segments.emplace_back(*parent, *key);
  }
  out.records.push_back(GpuStem{});
  return out;
}

// Gives one record per leaf in `species.leaves` order plus a trailing default record, drawing one
// random byte per leaf from `rng`. The normal blends the horizontal perpendicular of the leaf's x
// axis, (a.z, 0, -a.x), with its y axis by the leaf's water: water 0 gives the perpendicular
// alone, water 1 the y axis. A light total of 0.5 becomes byte 127.
std::vector<GpuLeaf> leaf_records(const Species& species, base::random::Rng& rng) {
  std::vector<GpuLeaf> out;
  out.reserve(species.leaves.size() + 1);
  for (const auto& leaf : species.leaves) {
    const Stem& stem = parent_stem(species, leaf.parent, "a leaf");
    const auto r = static_cast<std::uint8_t>(base::utility::random_index(rng, 255));
    const Vec3 a(leaf.transform[0]);
    const Vec3 b(leaf.transform[1]);
    const float w = leaf.water;
    const Vec3 n = glm::normalize((1.0f - w) * Vec3(a.z, 0.0f, -a.x) + w * b);
    const Vec3 p(leaf.transform[3]);
    const Vec3 t = tip(stem);
    GpuLeaf g;
    g.position = {position_code(p.x), position_code(p.y), position_code(p.z)};
    g.stem_debug1 = stem.debug[1];
    g.stem_debug0 = stem.debug[0];
    g.stem_tip = {position_code(t.x), position_code(t.y), position_code(t.z)};
    g.x_axis = {detail::axis_code(a.x), detail::axis_code(a.y), detail::axis_code(a.z)};
    g.random = r;
    g.normal = {detail::axis_code(n.x), detail::axis_code(n.y), detail::axis_code(n.z)};
    g.light = base::saturating_cast<std::uint8_t>(std::clamp(leaf.light.total * 255.0f, 0.0f, 255.0f));
    out.push_back(g);
  }
  out.push_back(GpuLeaf{});
  return out;
}

// Each variation appends one list of [start, end) vertex ranges, one range per piece. A piece is
// copied, its tangents are updated, and then each of its indices emits its own vertex, so a vertex
// shared by several indices is repeated. Only the low byte of the colour is kept, as red. The
// limit of 255 vertices in total, over all variations, keeps every vertex number within the 8 bits
// that leaf_chunks leaves for it.
void leaf_model(const mesh::VariationList& leaf, mesh::plant_mesh::GpuPlantData& data) {
  for (const mesh::Variation& variation : leaf) {
    auto& ranges = data.leaf_variations.emplace_back();
    for (const mesh::DefaultGeometry& source : variation) {
      mesh::DefaultGeometry piece = source;
      mesh::update_triangle_tangents(piece);
      const auto start = static_cast<std::uint32_t>(data.leaf_vertices.size());
      for (const std::uint32_t i : piece.indices) {
        const auto& v = piece.vertices[i];
        GpuLeafVertex g;
        g.position = v.position;
        g.red = static_cast<float>(v.color & 0xffu) / 255.0f;
        g.normal = v.normal;
        g.tangent = v.tangent;
        g.uv = v.uv;
        data.leaf_vertices.push_back(g);
      }
      ranges.emplace_back(start, static_cast<std::uint32_t>(data.leaf_vertices.size()));
    }
  }
  if (data.leaf_vertices.size() > 255) base::fatal("Too many vertices in local mesh data! Max is 255");
}

mesh::UploadableGeometry index_piece(std::vector<std::uint32_t> indices, const Aabb3& bounds) {
  mesh::UploadableGeometry g;
  g.indices = std::move(indices);
  g.bounds = bounds;
  return g;
}

// Groups the leaves by the chunk of their anchor position, and the chunk box spans those anchor
// points only, not the leaf shapes. Only a variation's first two pieces are used: piece 0 goes to
// the list paired with distance 5 and piece 1 to the one paired with 9999. A species with leaves
// but no variation gets no leaf geometry.
mesh::ChunkMap<mesh::UploadableGeometry> leaf_chunks(const Species& species,
                                                     const mesh::plant_mesh::GpuPlantData& data,
                                                     base::random::Rng& rng) {
  struct Entry {
    std::vector<std::uint32_t> lists[2];
    Aabb3 box;
  };
  std::map<mesh::ChunkCoord, Entry, mesh::ChunkOrder> chunks;
  if (!species.leaves.empty() && data.leaf_variations.empty())
    base::log::get("game::update_loop")
        .warn("Species {} has leaves but its model {} has no leaf variation: its leaves are not drawn",
              species.params.name, species.params.geometry.path);
  else
    for (std::size_t n = 0; n < species.leaves.size(); ++n) {
      const Vec3 p(species.leaves[n].transform[3]);
      const auto [it, fresh] = chunks.try_emplace(detail::chunk_of(p));
      if (fresh) it->second.box = {p, p};
      widen(it->second.box, p);
      const auto& variation = data.leaf_variations[base::utility::random_index(rng, data.leaf_variations.size())];
      // Each vertex number s is packed as s | n << 8: leaf 3 with vertex 10 gives 3 × 256 + 10 =
      // 778.
      const auto number = static_cast<std::uint32_t>(n) << 8;
      for (std::size_t piece = 0; piece < std::min<std::size_t>(2, variation.size()); ++piece)
        for (std::uint32_t s = variation[piece].first; s < variation[piece].second; ++s)
          it->second.lists[piece].push_back(s | number);
    }
  mesh::ChunkMap<mesh::UploadableGeometry> out;
  for (auto& [chunk, e] : chunks) {
    auto& pieces = out[chunk];
    pieces.emplace_back(index_piece(std::move(e.lists[0]), e.box), 5.0f);
    pieces.emplace_back(index_piece(std::move(e.lists[1]), e.box), 9999.0f);
  }
  return out;
}

// The stem geometry: per chunk the bands of every segment at three ring details.
mesh::ChunkMap<mesh::UploadableGeometry> stem_indices(const Species& species, const StemRecords& stems) {
  struct Entry {
    std::vector<std::uint32_t> lists[3];
    Aabb3 box;
  };
  std::map<mesh::ChunkCoord, Entry, mesh::ChunkOrder> chunks;
  // A segment belongs to the chunk of its parent's tip, and the box grows to hold both tips. The
  // indices join the child's ring (record a) to the parent's (record b). List 0 holds every
  // segment at full ring detail, list 1 only segments whose parent radius exceeds 0.03, and list 2
  // only those above 0.1, with three-point rings. A segment under a parent of radius 0.05
  // therefore appears with distances 25 and 40 but not with 9999.
  for (const auto& [parent_key, child_key] : stems.segments) {
    const Stem& parent = species.stems[parent_key];
    const Stem& child = species.stems[child_key];
    const Vec3 from = tip(parent);
    const auto [it, fresh] = chunks.try_emplace(detail::chunk_of(from));
    if (fresh) it->second.box = {from, from};
    widen(it->second.box, from);
    widen(it->second.box, tip(child));
    const std::uint32_t a = stems.number[child_key.idx];
    const std::uint32_t b = stems.number[parent_key.idx];
    mesh::plant_mesh::write_indices(a, b, detail::ring_points(child.radius, 0), detail::ring_points(parent.radius, 0),
                                    it->second.lists[0]);
    if (parent.radius > 0.03f)
      mesh::plant_mesh::write_indices(a, b, detail::ring_points(child.radius, 1),
                                      detail::ring_points(parent.radius, 1), it->second.lists[1]);
    if (parent.radius > 0.1f) mesh::plant_mesh::write_indices(a, b, 3, 3, it->second.lists[2]);
  }
  mesh::ChunkMap<mesh::UploadableGeometry> out;
  for (auto& [chunk, e] : chunks) {
    auto& pieces = out[chunk];
    pieces.emplace_back(index_piece(std::move(e.lists[0]), e.box), 25.0f);
    pieces.emplace_back(index_piece(std::move(e.lists[1]), e.box), 40.0f);
    pieces.emplace_back(index_piece(std::move(e.lists[2]), e.box), 9999.0f);
  }
  return out;
}

// The flower geometry: every flower's model placed at its frame, scaled by its age and wilted by
// its stem's water.
mesh::ChunkMap<mesh::UploadableGeometry> flower_geometry(const Species& species, const mesh::PlantLocalGeometry& models,
                                                         std::uint32_t day, base::random::Rng& rng) {
  // Each chunk holds one piece, paired with 9999, and every flower of that chunk is appended to
  // it. A species with flowers but without a growing or a flower model list gives no flower
  // geometry at all, after a warning.
  mesh::ChunkMap<mesh::DefaultGeometry> chunks;
  if (species.flowers.empty()) return {};
  if (models.flower_growing.empty()) {
    base::log::get("mesh").warn("No growing flower meshes defined for {}, but the species has spawned flowers!",
                                species.params.name);
    return {};
  }
  if (models.flower.empty()) {
    base::log::get("mesh").warn("No flower meshes defined for {}, but the species has spawned flowers!",
                                species.params.name);
    return {};
  }
  const std::uint32_t max_age = species.params.metabolism.leaf_max_age;
  for (std::size_t i = 0; i < species.flowers.size(); ++i) {
    const auto& flower = species.flowers[i];
    const Stem& stem = parent_stem(species, flower.parent, "a flower");
    // d narrows the flower by its stem's water: water 1 gives 1, water 0 gives 0.7.
    const float d = 1.0f - 0.3f * (1.0f - stem.water);
    const auto r = static_cast<std::uint8_t>(base::utility::random_index(rng, 255));
    // s reaches full size at one fifteenth of leaf_max_age. With max_age 30, a flower one day old
    // has s = 1/30 × 15 = 0.5, and one two days old has s = 1. A zero max_age means full size.
    const float s =
        max_age == 0 ? 1.0f : std::min(static_cast<float>(day - flower.created_at) / static_cast<float>(max_age) * 15.0f, 1.0f);
    const mesh::VariationList& list =
        flower.state == libvirid::plant::FlowerState::Growing ? models.flower_growing : models.flower;
    // Flowers cycle through the list's variations by their index, and only the first piece of each
    // variation is used.
    const mesh::DefaultGeometry& model = list[i % list.size()].front();
    auto& pieces = chunks[detail::chunk_of(Vec3(flower.transform[3]))];
    if (pieces.empty()) pieces.emplace_back(mesh::DefaultGeometry{}, 9999.0f);
    mesh::DefaultGeometry& g = pieces.front().first;
    // Offsets the copied indices past the vertices already in this chunk's piece.
    const std::uint32_t base_index = mesh::index_base(g);
    mesh::reserve_more(g.vertices, model.vertices.size());
    for (const auto& v : model.vertices) {
      // The model's x and z are swapped, and d squeezes only the resulting x.
      const Vec3 local(v.position.z * s * d, v.position.y * s, v.position.x * s);
      const glm::vec4 world = flower.transform * glm::vec4(local, 1.0f);
      mesh::vertex::DefaultVertex out = v;
      out.position = Vec3(world) / world.w;
      // The low colour byte is replaced by the vertex's distance from the model origin, capped at
      // 1: a distance of 0.5 gives 127.
      const float dist = std::min(glm::length(v.position), 1.0f);
      const auto red = base::saturating_cast<std::uint8_t>(std::clamp(dist * 255.0f, 0.0f, 255.0f));
      out.color = (v.color & 0xffffff00u) | red;
      out.extra = mesh::vertex::rgba(stem.debug[0], stem.debug[1], 255, r);
      out.tangent = glm::vec4(0.0f);
      g.vertices.push_back(out);
    }
    mesh::reserve_more(g.indices, model.indices.size());
    for (const std::uint32_t k : model.indices) g.indices.push_back(k + base_index);
  }
  // Bounds, normals and tangents are updated once per chunk, after all of its flowers are
  // appended.
  for (auto& [chunk, pieces] : chunks)
    for (auto& [g, distance] : pieces) {
      mesh::update_bounds(g);
      mesh::update_triangle_normals(g);
      mesh::update_triangle_tangents(g);
    }
  return mesh::chunked_geometry(std::move(chunks));
}

}  // namespace

// The generator is drawn in a fixed order: leaf bytes, then leaf variations, then flower bytes.
// The numbers and segments stay in `stems` after its records are moved out, because stem_indices
// still needs them. leaf_model must run before leaf_chunks, which picks from data.leaf_variations.
SpeciesMeshes build_species_meshes(const Species& species, const mesh::PlantLocalGeometry& models, std::uint64_t index,
                                   std::uint32_t day, base::random::Rng& rng) {
  const SpeciesIndex key{index};
  SpeciesMeshes out;
  // The organ records and the leaf model.
  PROFILE_PHASES(phase, "mesh::plant_mesh::GpuPlantData::from_species");
  StemRecords stems = stem_records(species);
  auto& data = out.plant.data;
  data.stems = std::move(stems.records);
  data.leaves = leaf_records(species, rng);
  leaf_model(models.leaf, data);
  data.species = index;
  out.leaves = {leaf_chunks(species, data, rng), key, DrawData::kLeaves};
  phase.next("mesh::plant_mesh::stem_indices");
  out.stems = {stem_indices(species, stems), key, DrawData::kStems};
  phase.next("mesh::GeometryData::flower_geometry");
  out.flowers = {flower_geometry(species, models, day, rng), key, DrawData::kFlowers};
  return out;
}

void send_species_meshes(SpeciesMeshes meshes, Outbox& out) {
  out.send(std::move(meshes.leaves));
  out.send(std::move(meshes.plant));
  out.send(std::move(meshes.stems));
  out.send(std::move(meshes.flowers));
}

// Uses the garden's timestep cut to 32 bits as the day and draws from the thread's generator; a
// slot without a species fails the check.
void update_mesh(const libvirid::garden::Garden& garden, std::uint64_t index, Outbox& out, ModelCache& models) {
  const Species* species = garden.species.get(index);
  base::check(species != nullptr, "update_mesh: the slot holds no species");
  send_species_meshes(build_species_meshes(*species, *models.get(species->params.geometry.path), index,
                                           static_cast<std::uint32_t>(garden.timestep), base::random::thread_rng()),
                      out);
}

void update_meshes(const libvirid::garden::Garden& garden, Outbox& out, ModelCache& models) {
  PROFILE_SCOPE("game::update_loop::update_meshes");
  update_moss_data(garden, out);
  // Models are read first, on this thread; the species are then built in parallel, each task
  // writing its own slot with its own generator, and sent in slot order.
  struct Job {
    std::uint64_t index;
    const Species* species;
    std::shared_ptr<const mesh::PlantLocalGeometry> models;
  };
  // ModelCache is not used inside the parallel tasks: each job holds its model pointer before
  // building starts.
  std::vector<Job> jobs;
  garden.species.for_each([&](std::uint64_t i, const Species& s) {
    jobs.push_back({i, &s, models.get(s.params.geometry.path)});
  });
  std::vector<SpeciesMeshes> built(jobs.size());
  // One seed is drawn per call, and each task's generator is derived from it and the slot index,
  // so the meshes do not depend on which thread builds which species.
  const std::uint64_t seed = base::random::thread_rng().next_u64();
  const auto day = static_cast<std::uint32_t>(garden.timestep);
  tbb::parallel_for(std::size_t{0}, jobs.size(), [&](std::size_t j) {
    base::random::Rng rng = base::random::Rng::for_item(seed, jobs[j].index);
    // built[j] keeps the job order, so the send loop below keeps the slot order in which for_each
    // gave the jobs.
    built[j] = build_species_meshes(*jobs[j].species, *jobs[j].models, jobs[j].index, day, rng);
  });
  for (auto& b : built) send_species_meshes(std::move(b), out);
}

// Cells are merged across species in a map, so a cell with moss of two species yields one record.
// std::map value-initialises each new byte array, so a species without moss in that cell keeps 0
// there. A species with no cells returns before the slot check, so only a high slot that holds
// moss warns. A density of 0.5 becomes byte 127.
std::vector<MossCell> moss_cells(const libvirid::garden::Garden& garden) {
  std::map<base::types::IVec3, std::array<std::uint8_t, 4>, libvirid::cell_map::CellLess> cells;
  garden.moss_species.for_each([&](std::uint64_t slot, const libvirid::moss::Species& species) {
    if (species.chunks.empty()) return;
    if (slot >= 4) {
      base::log::get("game::update_loop")
          .warn("Moss species {} ({}) is in slot {}, beyond the four the moss renderer has: its moss is not drawn",
                species.params.name, slot, slot);
      return;
    }
    for (const auto& [cell, moss] : species.chunks)
      cells[cell][slot] = base::saturating_cast<std::uint8_t>(std::clamp(moss.density * 255.0f, 0.0f, 255.0f));
  });
  std::vector<MossCell> out;
  out.reserve(cells.size());
  for (const auto& [cell, bytes] : cells) out.push_back(MossCell{{cell.x, cell.y, cell.z}, bytes});
  return out;
}

void update_moss_data(const libvirid::garden::Garden& garden, Outbox& out) {
  out.send(DrawData::MossData{moss_cells(garden)});
}

}  // namespace game::update_loop
