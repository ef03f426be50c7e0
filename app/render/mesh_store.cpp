/*
 * Keeps the string-named meshes in one map. `add` looks the name up before uploading, so a taken
 * name costs no upload. `add_model` builds "<model>/<mesh name>" names and counts only the
 * accepted ones. `insert` overwrites in place, so assigning over the old handle releases it.
 */
#include "app/render/mesh_store.hpp"

namespace app::render::mesh_store {

std::optional<MeshHandle> MeshStore::find(std::string_view name) const {
  if (meshes_.empty()) return std::nullopt;
  // The transparent NameHash and equal_to<> let the string_view be looked up without building a
  // std::string.
  const auto it = meshes_.find(name);
  if (it == meshes_.end()) return std::nullopt;
  return it->second;
}

std::expected<MeshHandle, std::string> MeshStore::add(mesh_manager::MeshManager& meshes, const gpu::Queue& queue,
                                                      std::string_view name, const mesh::DefaultGeometry& geometry) {
  if (find(name)) return std::unexpected("mesh " + std::string(name) + " already exists");
  MeshHandle handle = meshes.upload(geometry, queue);
  meshes_.emplace(std::string(name), handle);
  return handle;
}

std::size_t MeshStore::add_model(mesh_manager::MeshManager& meshes, const gpu::Queue& queue, std::string_view model,
                                 const std::map<std::string, mesh::DefaultGeometry>& model_meshes) {
  std::size_t added = 0;
  for (const auto& [mesh_name, geometry] : model_meshes)
    if (add(meshes, queue, std::string(model) + "/" + mesh_name, geometry)) ++added;
  return added;
}

void MeshStore::insert(std::string_view name, MeshHandle handle) {
  if (const auto it = meshes_.find(name); it != meshes_.end())
    it->second = std::move(handle);
  else
    meshes_.emplace(std::string(name), std::move(handle));
}

}  // namespace app::render::mesh_store
