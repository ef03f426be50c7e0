// mesh/obj.hpp
// A small Wavefront OBJ reader for plant-part models: objects split at every `o` and `g`
// statement, one vertex per distinct position/texture/normal index combination, polygons
// triangulated as fans from their first corner. Materials are not read. Stateless; callable
// from any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "mesh/model_file.hpp"

namespace mesh {

// One object of an OBJ file: flat attribute lists, one entry per vertex, and triangle indices.
// A vertex list that some faces give no normals (or texture coordinates) is shorter than the
// position list; it is empty when no face gives any.
struct ObjObject {
  std::string name;                    // the rest of the `o` or `g` line; "" before the first
  std::vector<float> positions;        // three per vertex
  std::vector<float> normals;          // three per vertex that has a normal
  std::vector<float> texcoords;        // two per vertex that has texture coordinates
  std::vector<std::uint32_t> indices;  // triangle list
};

// The objects of an OBJ text in file order; objects without faces are left out. Errors name
// the line: malformed numbers, faces of fewer than three corners, indices of 0 or beyond the
// elements defined so far (negative indices count back from the last one).
std::expected<std::vector<ObjObject>, std::string> parse_obj(std::string_view text);

// The meshes of the OBJ file at `path` by object name (a later object of the same name replaces
// an earlier one). Vertices take the object's positions; normals, or (1, 1, 1) when the object
// has none; texture coordinates with v flipped (1 - v), or (0, 0); white colour and extra; then
// the tangent pass. An object whose normal or texture-coordinate list is neither empty nor
// complete is a content error.
std::expected<ModelMeshes, ModelError> load_obj(const std::filesystem::path& path);

}  // namespace mesh
