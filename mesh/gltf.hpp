// mesh/gltf.hpp
// Reads the meshes of a self-contained GLB model (glTF 2.0) into named meshes over the default
// vertex: the first primitive of each mesh, in the mesh's own coordinates, with tangents.
// Nothing is cached and no state is shared: the game thread, the main thread and the plant
// worker's tasks may call it at the same time.
#pragma once

#include <expected>
#include <filesystem>

#include "mesh/model_file.hpp"

namespace mesh {

// The meshes of the GLB file at `path` by mesh name (a later mesh of the same name replaces an
// earlier one). Returns the file-opening error or the glTF reader's error; meshes that break
// the loader's requirements (unnamed mesh, no primitive, a missing position, texture
// coordinate, normal or index list, short attribute lists, indices beyond the vertices) stop
// the program through base::fatal with a message naming the file.
std::expected<ModelMeshes, ModelError> load_gltf(const std::filesystem::path& path);

namespace detail {

// load_gltf with the mesh content errors returned as ModelError::Kind::Content instead of fatal.
std::expected<ModelMeshes, ModelError> read_gltf(const std::filesystem::path& path);

}  // namespace detail
}  // namespace mesh
