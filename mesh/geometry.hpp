// mesh/geometry.hpp
// The CPU mesh that every mesh builder fills (GeometryData over one of the two vertex formats),
// its bounds, appending one mesh to another, and the upload-ready pieces that plant geometry
// travels to the renderer in. A mesh is a plain value built by one thread at a time and handed
// to other threads only by moving it inside a message; no mesh is shared between threads.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <glm/vec3.hpp>

#include "base/fatal.hpp"
#include "base/types.hpp"
#include "mesh/vertex.hpp"

namespace mesh {

// The primitive topology of a mesh's indices, numbered as the renderer's pipeline keys number it.
enum class Topology : std::uint32_t {
  PointList = 0,
  LineList = 1,
  LineStrip = 2,
  TriangleList = 3,
  TriangleStrip = 4,
};

// Vertex and index data of one mesh. Every index is smaller than the vertex count, and for a
// triangle list the index count is a multiple of three; builders keep both and the passes rely
// on them. A quad whose first vertex is b is the index run b, b+1, b+2, b+2, b+3, b, its corners
// counter-clockwise seen from the side its normal points to.
template <class Vertex>
struct GeometryData {
  std::vector<Vertex> vertices;
  std::vector<std::uint32_t> indices;
  std::optional<base::types::Aabb3> bounds;  // absent until update_bounds runs
  Topology topology = Topology::TriangleList;
};

using DefaultGeometry = GeometryData<vertex::DefaultVertex>;
using MenuGeometry = GeometryData<vertex::MenuVertex>;

// The vertex count as the base of the next appended indices; a mesh never outgrows u32 indices.
template <class Vertex>
std::uint32_t index_base(const GeometryData<Vertex>& mesh) {
  base::check(mesh.vertices.size() <= UINT32_MAX, "mesh has more vertices than u32 indices reach");
  return static_cast<std::uint32_t>(mesh.vertices.size());
}

// Makes room for `extra` more elements, growing geometrically as push_back does: builders that
// reserve what they know in advance must not reserve the exact size, or appending many small
// pieces to one mesh copies it over and over.
template <class T>
void reserve_more(std::vector<T>& list, std::size_t extra) {
  const std::size_t needed = list.size() + extra;
  if (needed > list.capacity()) list.reserve(std::max(needed, 2 * list.capacity()));
}

// Appends the vertices of `source` and its indices offset by the vertex count of `mesh` before
// the call. Leaves `bounds` and `topology` of `mesh` as they were, like every builder. `source`
// may be `mesh` itself.
template <class Vertex>
void append(GeometryData<Vertex>& mesh, const GeometryData<Vertex>& source) {
  const std::size_t vertex_count = source.vertices.size();
  const std::size_t index_count = source.indices.size();
  base::check(mesh.vertices.size() + vertex_count <= UINT32_MAX, "appended mesh outgrows u32 indices");
  const auto b = static_cast<std::uint32_t>(mesh.vertices.size());
  // Reserve first and copy by position, so that appending a mesh to itself reads stable storage.
  reserve_more(mesh.vertices, vertex_count);
  reserve_more(mesh.indices, index_count);
  mesh.vertices.insert(mesh.vertices.end(), source.vertices.data(), source.vertices.data() + vertex_count);
  const std::size_t first = mesh.indices.size();
  mesh.indices.resize(first + index_count);
  const std::uint32_t* from = source.indices.data();
  std::uint32_t* to = mesh.indices.data() + first;
  for (std::size_t i = 0; i < index_count; ++i) to[i] = from[i] + b;
}

// Recomputes `bounds` from every vertex position, referenced by an index or not. The box starts
// from the largest finite float when there are indices and from (-1000, -999) when there are
// none; NaN coordinates leave the box unchanged. `bounds` is present afterwards.
void update_bounds(DefaultGeometry& mesh);

// Checks that every index is below the vertex count; the error names the first one that is not.
std::expected<void, std::string> check_indices(std::span<const std::uint32_t> indices, std::size_t vertex_count);

// An upload-ready mesh piece: the form plant geometry travels to the renderer in. A piece
// without `vertices` has indices only and no vertex range of its own in the renderer.
struct UploadableGeometry {
  std::vector<std::uint32_t> indices;
  std::optional<std::vector<vertex::DefaultVertex>> vertices;
  std::optional<base::types::Aabb3> bounds;
  Topology topology = Topology::TriangleList;
};

// Moves the two lists of `mesh` into a piece (no element is copied), keeping bounds and topology.
UploadableGeometry make_uploadable(DefaultGeometry&& mesh);

// The coordinate of a plant mesh chunk, and its order as a map key (x, then y, then z).
using ChunkCoord = glm::ivec3;
struct ChunkOrder {
  bool operator()(const ChunkCoord& a, const ChunkCoord& b) const {
    if (a.x != b.x) return a.x < b.x;
    if (a.y != b.y) return a.y < b.y;
    return a.z < b.z;
  }
};

// Per-chunk lists of (mesh piece, level-of-detail distance); the distance is carried unchanged.
template <class Piece>
using ChunkMap = std::map<ChunkCoord, std::vector<std::pair<Piece, float>>, ChunkOrder>;

// Turns the plant worker's per-chunk meshes into upload-ready pieces: same keys, each list
// converted element by element in its order, every vertex list moved rather than copied.
ChunkMap<UploadableGeometry> chunked_geometry(ChunkMap<DefaultGeometry> chunks);

}  // namespace mesh
