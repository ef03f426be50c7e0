// game/render.hpp
// The render commands: the only way the game side hands work to the renderer. Every command is a
// self-contained value moved, with everything it owns, into an unbounded multi-producer channel
// that the main thread drains completely before each frame. Producers are the game thread and
// the window event loop (texture reloads); nothing flows back. Identifiers inside a command
// (entities, species, materials, names) are resolved by the render side against its own tables.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "base/array3.hpp"
#include "base/channel.hpp"
#include "game/ecs.hpp"
#include "game/fps_camera.hpp"
#include "game/material.hpp"
#include "game/tui.hpp"
#include "mesh/geometry.hpp"
#include "mesh/plant_mesh.hpp"

namespace game::render {

// The mesh an upload fills or a scene object draws.
struct MeshTarget {
  // A mesh in the renderer's table of named meshes.
  struct ByName {
    std::string name;
    bool operator==(const ByName&) const = default;
  };
  // The mesh kept under an entity's id.
  struct ByEntity {
    ecs::Entity entity;
    bool operator==(const ByEntity&) const = default;
  };
  std::variant<ByName, ByEntity> value;
  bool operator==(const MeshTarget&) const = default;

  static MeshTarget by_name(std::string name) { return {ByName{std::move(name)}}; }
  static MeshTarget by_entity(ecs::Entity e) { return {ByEntity{e}}; }
};

// Bytes of the renderer's two shared mesh buffers: the vertices of meshes in one (56 bytes a scene
// vertex), their 32-bit indices in the other.
struct MeshBufferCapacity {
  std::uint64_t vertex_bytes = 0;
  std::uint64_t index_bytes = 0;
  bool operator==(const MeshBufferCapacity&) const = default;
};
// The room of the terrain and of the program's own meshes (models, water, the interface): the
// game keeps the terrain within it less a tenth, and a mesh of these that finds no room stops the
// program.
inline constexpr MeshBufferCapacity kMeshBufferCapacity{1'000'000'000, 400'000'000};
// The room of the meshes the garden grows (stems, leaves, flowers, fallen leaves), which the
// buffers hold on top of kMeshBufferCapacity, up to the 2^30 bytes a GPU buffer may have. A
// garden can outgrow any room, so what does not fit is left undrawn, never fatal: the garden
// keeps growing and saving. The floor of a 128^3 world densely sown peaks near 4.7 million
// organs, about 640 MB of indices at 134 bytes an organ (bench_longest_day --meshes).
inline constexpr MeshBufferCapacity kGardenMeshRoom{(1ull << 30) - kMeshBufferCapacity.vertex_bytes,
                                                    (1ull << 30) - kMeshBufferCapacity.index_bytes};

// Which room of the mesh buffers a mesh takes.
enum class MeshRoom : std::uint8_t {
  Program,  // the terrain's and the program's own: a mesh that finds no room is fatal
  Garden,   // the garden's: a level of detail that finds no room is left undrawn
};

// One particle to spawn: 24 bytes.
struct ParticleInfo {
  glm::vec3 position{0.0f};
  glm::vec3 velocity{0.0f};
};
static_assert(sizeof(ParticleInfo) == 24);

// Particles of one particle type (a file name under data/particles without its extension).
struct NewParticles {
  std::string particle_type;
  std::vector<ParticleInfo> particles;
};

// One object to draw with its group's material: the mesh, its model transform and four free
// values, passed to the shaders unchanged.
struct SceneObject {
  MeshTarget mesh;
  glm::mat4 transform{1.0f};
  std::array<float, 4> aux{};
};

// The objects drawn with one material, and the material's id (the renderer caches by it).
struct Group {
  material::Material material;
  std::vector<SceneObject> objects;
  std::uint64_t material_id = 0;
};

// The scene of one game frame; the renderer keeps the last one until the next replaces it.
struct State {
  std::vector<Group> groups;
  tui::RenderableCharacters text;  // the in-game text overlay
  fps_camera::FpsCamera camera;
  float water_level = 0.0f;  // water surface height at the camera
  float frame = 0.0f;        // the game's frame counter
};

// Opaque GPU update records, written verbatim into their compute passes' buffers.
using MoistureUpdate = std::array<std::uint8_t, 4>;
using MossUpdate = std::array<std::uint8_t, 16>;

// A model file that every game has the renderer load (LoadGltfModel or LoadObjModel).
struct ModelFile {
  std::string_view name;
  bool gltf = false;  // data/models/<name>.glb, else data/models/<name>.obj
};

// The models a game has the renderer load as it is built, in that order.
inline constexpr std::array<ModelFile, 15> kGameModels{{
    {"watering_can"}, {"sprinkler"}, {"anchor"}, {"outlet"},
    {"pump", true}, {"ico", true}, {"ladder", true}, {"cursor", true}, {"cabinet", true}, {"converter", true},
    {"shrinker", true},
    {"bucket"}, {"balls"}, {"pipe_preview"}, {"items"},
}};

// A message from the game side to the renderer. The variants keep their order: index() is the
// command's number.
struct RenderCommand {
  // End of a game frame: the scene (none while no game is shown), particles, moisture changes and
  // water particles with their fall height in voxels.
  struct FrameData {
    std::optional<State> state;
    std::vector<NewParticles> particles;
    std::vector<MoistureUpdate> moisture_updates;
    std::vector<std::pair<std::uint32_t, NewParticles>> water_particles;
  };
  // One species' plant buffers.
  struct UploadPlant {
    mesh::plant_mesh::GpuPlantData data;
  };
  struct UpdateMoss {
    std::vector<MossUpdate> updates;
  };
  // A mesh registered by name or held for an entity.
  struct UploadMesh {
    mesh::DefaultGeometry geometry;
    MeshTarget target;
  };
  // The levels of detail of one mesh, each with the value stored beside it; at least one level.
  struct UploadLodMesh {
    std::vector<std::pair<mesh::UploadableGeometry, float>> levels;
    MeshTarget target;
    MeshRoom room = MeshRoom::Program;
  };
  // data/models/<name>.obj, its meshes registered as <name>/<mesh>.
  struct LoadObjModel {
    std::string name;
  };
  // data/models/<name>.glb, its meshes registered as <name>/<mesh>.
  struct LoadGltfModel {
    std::string name;
  };
  // Packed RGBA colours of the whole voxel volume.
  struct FullVoxelUpdate {
    base::Array3<std::uint32_t> voxels;
  };
  // Packed RGBA colours of a box of voxels starting at `start`.
  struct PartialVoxelUpdate {
    base::Array3<std::uint32_t> voxels;
    glm::ivec3 start{0};
  };
  struct Nop {};
  struct UpdateMoisture {
    std::vector<MoistureUpdate> soil_updates;
    std::vector<MoistureUpdate> updates;
  };
  // A texture file changed on disk; `name` as it was first loaded.
  struct ReloadTexture {
    std::string name;
  };
  // The voxel extents of the world about to be built; empties the named-mesh table.
  struct ResetVoxels {
    glm::ivec3 size{0};
  };
  // The garden's box in voxels.
  struct ResizeMap {
    glm::ivec3 offset{0};
    glm::ivec3 size{0};
  };

  // The mesh kept under an entity's id is no longer needed: its entity was removed.
  struct ReleaseMesh {
    MeshTarget target;
  };

  using Value = std::variant<FrameData, UploadPlant, UpdateMoss, UploadMesh, UploadLodMesh, LoadObjModel,
                             LoadGltfModel, FullVoxelUpdate, PartialVoxelUpdate, Nop, UpdateMoisture, ReloadTexture,
                             ResetVoxels, ResizeMap, ReleaseMesh>;
  Value value;
};

using RenderSender = base::Sender<RenderCommand>;
using RenderReceiver = base::Receiver<RenderCommand>;

// Sends a command; the render side being gone is fatal.
void send(const RenderSender& sender, RenderCommand command);

// The scene's objects grouped by material, in ascending material id (ids without objects make no
// group): every entity with Base and an enabled MeshRender, in the store's order, drawn by its
// mesh name or else by its own id. Entities whose material id names no stored material are left
// out.
std::vector<Group> get_render_objects(const ecs::EntityStore& world, const material::MaterialStore& materials);

}  // namespace game::render
