// app/render/mesh_store.hpp
// The meshes the game names by a string: a map from name to mesh handle, and the uploads that
// fill it. Holding a handle here keeps the mesh alive; replacing or dropping an entry releases
// it. Owned by the render thread record, main thread only.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "app/render/gpu.hpp"
#include "app/render/mesh_manager.hpp"
#include "mesh/geometry.hpp"

namespace app::render::mesh_store {

using mesh_manager::MeshHandle;

class MeshStore {
 public:
  // A copy of the handle stored under `name`, or none.
  std::optional<MeshHandle> find(std::string_view name) const;

  // Uploads `geometry` and registers it under `name`, returning the new mesh's handle (the
  // store keeps its own copy). A name that is taken is refused with "mesh <name> already
  // exists": the first registration wins and nothing is uploaded.
  std::expected<MeshHandle, std::string> add(mesh_manager::MeshManager& meshes, const gpu::Queue& queue,
                                             std::string_view name, const mesh::DefaultGeometry& geometry);

  // Registers every mesh of a model under "<model>/<mesh name>", in the map's order. Names
  // already registered keep their first mesh; returns how many were newly registered.
  std::size_t add_model(mesh_manager::MeshManager& meshes, const gpu::Queue& queue, std::string_view model,
                        const std::map<std::string, mesh::DefaultGeometry>& model_meshes);

  // Stores `handle` under `name`, replacing and releasing any handle stored there before.
  void insert(std::string_view name, MeshHandle handle);

  std::size_t size() const { return meshes_.size(); }

 private:
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
  };
  std::unordered_map<std::string, MeshHandle, NameHash, std::equal_to<>> meshes_;
};

}  // namespace app::render::mesh_store
