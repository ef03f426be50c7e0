/*
 * Turns a glTF or GLB file into named meshes in stages. First the JSON text is scanned for
 * excessive nesting. The glTF reader then parses the file with callbacks that read no images and
 * no external files. For each mesh, MeshBuilder reads the first primitive's attributes through
 * AccessorReader, which copies every accessor into tightly packed bytes after checking each read
 * against the GLB binary chunk. The reader keeps references to the parsed model and its chunk, and
 * the builder keeps a reference to the reader, so both must live only inside read_gltf's scope.
 * load_gltf makes content errors fatal.
 */
#include "mesh/gltf.hpp"

#include <fmt/format.h>
#include <tiny_gltf.h>

#include <array>
#include <cstring>
#include <exception>
#include <limits>
#include <optional>
#include <span>
#include <string>

#include "base/numeric.hpp"
#include "mesh/passes.hpp"

namespace mesh {
namespace {

using vertex::DefaultVertex;

// Accessors without a buffer view are filled with zeros before their sparse values; their size
// is not backed by file data, so it is capped.
constexpr std::size_t kMaxUnbackedElements = std::size_t{1} << 20;

// The deepest nesting of arrays and objects read. The glTF reader turns "extras" and
// "extensions" into values by recursion, so a deeper document would overflow the stack; glTF
// documents need a handful of levels, and the program's other readers stop at the same depth.
constexpr std::size_t kMaxJsonNesting = 128;

// Where the JSON text `json` first nests arrays and objects deeper than kMaxJsonNesting (the byte
// offset of the bracket that does), or nothing. Brackets inside strings do not count; in any text
// a JSON parser accepts, the count is the document's nesting.
std::optional<std::size_t> too_deep_at(std::span<const unsigned char> json) {
  // Opening brackets raise the depth and closing ones lower it. With the limit at 128, the 129th
  // unclosed bracket returns its own offset.
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < json.size(); ++i) {
    const unsigned char c = json[i];
    if (in_string) {
      // A backslash skips the byte after it, so an escaped quote inside a string does not end the
      // string.
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxJsonNesting) return i;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return std::nullopt;
}

// The JSON text the glTF reader parses: a GLB file's first chunk where the header places it
// inside the file (the reader refuses the file otherwise), or the whole file.
std::span<const unsigned char> json_text(std::span<const unsigned char> bytes, bool is_glb) {
  // A GLB file has a 12-byte header, then the first chunk's length at byte 12 and its type at byte
  // 16, with its data from byte 20.
  if (!is_glb) return bytes;
  if (bytes.size() < 20) return {};
  std::uint32_t length = 0;
  std::memcpy(&length, bytes.data() + 12, 4);
  // The check compares against size - 20, which cannot underflow after the check above. An empty
  // span skips the depth scan, and the reader refuses such a file itself.
  if (length > bytes.size() - 20) return {};
  return bytes.subspan(20, length);
}

// Images are never decoded and external files never read: only the GLB's binary chunk is used.
bool ignore_image(tinygltf::Image*, const int, std::string*, std::string*, int, int, const unsigned char*, int,
                  void*) {
  // Reporting success without touching the image keeps image data undecoded.
  return true;
}
// Every external path looks absent, so any URI reference fails in the reader rather than touching
// the disk.
bool no_file_exists(const std::string&, void*) { return false; }
std::string keep_path(const std::string& path, void*) { return path; }
bool refuse_read(std::vector<unsigned char>*, std::string* err, const std::string& path, void*) {
  if (err) *err = fmt::format("external file '{}' is not read: only self-contained GLB files load", path);
  return false;
}
bool refuse_write(std::string* err, const std::string&, const std::vector<unsigned char>&, void*) {
  if (err) *err = "writing is not supported";
  return false;
}

// Checked a + b * c <= limit in size_t without overflow.
bool fits(std::size_t a, std::size_t b, std::size_t c, std::size_t limit) {
  // Example: a = 8, b = 2, c = 12, limit = 32 gives 8 + 24 = 32, which fits; any overflowing
  // product or sum returns false.
  std::size_t product = 0, sum = 0;
  return !__builtin_mul_overflow(b, c, &product) && !__builtin_add_overflow(a, product, &sum) && sum <= limit;
}

// Reads accessors of one document against the binary chunk, every read checked against the
// bytes that back it.
class AccessorReader {
 public:
  // Holds references only, so `model` and the bytes behind `bin` must outlive the reader.
  AccessorReader(const tinygltf::Model& model, std::span<const unsigned char> bin) : model_(model), bin_(bin) {}

  // The elements of accessor `index`, tightly packed, after sparse substitution, as components
  // of the given type and count per element.
  std::expected<std::vector<unsigned char>, std::string> packed(int index, int* component_type, int* components) const {
    if (index < 0 || static_cast<std::size_t>(index) >= model_.accessors.size())
      return fail(index, "does not exist");
    const tinygltf::Accessor& a = model_.accessors[static_cast<std::size_t>(index)];
    const int component_size = tinygltf::GetComponentSizeInBytes(static_cast<std::uint32_t>(a.componentType));
    const int count_per_element = tinygltf::GetNumComponentsInType(static_cast<std::uint32_t>(a.type));
    // Types with more than four components are refused, so an element is at most four components
    // wide.
    if (component_size <= 0 || count_per_element <= 0 || count_per_element > 4)
      return fail(index, "has an unsupported component type or element type");
    // Example: a float VEC3 gives 4 × 3 = 12 bytes per element.
    const std::size_t element = static_cast<std::size_t>(component_size) * static_cast<std::size_t>(count_per_element);
    *component_type = a.componentType;
    *components = count_per_element;

    std::vector<unsigned char> out;
    // An accessor with no buffer view starts as zeros that the sparse values overwrite. The cap
    // bounds that allocation, for example 2^20 × 12 bytes for float triples.
    if (a.bufferView < 0) {
      if (!a.sparse.isSparse) return fail(index, "has neither a buffer view nor sparse values");
      if (a.count > kMaxUnbackedElements) return fail(index, "has too many elements without a buffer view");
      out.assign(a.count * element, 0);
    } else {
      auto view = view_bytes(a.bufferView, index);
      if (!view) return std::unexpected(view.error());
      // A stride of zero means the elements are tightly packed.
      const std::size_t stride = view->stride != 0 ? view->stride : element;
      // The last element ends at byteOffset + element + (count - 1) × stride. Example: offset 4,
      // element 12, stride 16 and 3 elements need a view of at least 48 bytes. The first test
      // keeps byteOffset + element from overflowing. An empty accessor skips the check and yields
      // no bytes.
      if (a.count > 0 && (a.byteOffset > view->bytes.size() ||
                          !fits(a.byteOffset + element, a.count - 1, stride, view->bytes.size())))
        return fail(index, "reaches past the end of its buffer view");
      out.resize(a.count * element);
      for (std::size_t i = 0; i < a.count; ++i)
        std::memcpy(out.data() + i * element, view->bytes.data() + a.byteOffset + i * stride, element);
    }
    // Sparse values are applied after the base values, so they replace them.
    if (a.sparse.isSparse) {
      if (auto applied = apply_sparse(a, index, element, out); !applied) return std::unexpected(applied.error());
    }
    return out;
  }

 private:
  struct View {
    std::span<const unsigned char> bytes;
    std::size_t stride;
  };

  // Gives messages such as "accessor 5 does not exist".
  static std::unexpected<std::string> fail(int index, std::string_view what) {
    return std::unexpected(fmt::format("accessor {} {}", index, what));
  }

  std::expected<View, std::string> view_bytes(int view_index, int accessor) const {
    if (view_index < 0 || static_cast<std::size_t>(view_index) >= model_.bufferViews.size())
      return fail(accessor, "names a buffer view that does not exist");
    const tinygltf::BufferView& v = model_.bufferViews[static_cast<std::size_t>(view_index)];
    // Only buffer 0, the GLB binary chunk, is ever read; views into other buffers are refused.
    if (v.buffer != 0)
      return fail(accessor, fmt::format("reads buffer {}; only the binary chunk (buffer 0) is read", v.buffer));
    // The comparison is written against bin_.size() - byteOffset so the sum never overflows.
    if (v.byteOffset > bin_.size() || v.byteLength > bin_.size() - v.byteOffset)
      return fail(accessor, "has a buffer view that reaches past the end of the binary chunk");
    return View{bin_.subspan(v.byteOffset, v.byteLength), v.byteStride};
  }

  std::expected<void, std::string> apply_sparse(const tinygltf::Accessor& a, int index, std::size_t element,
                                                std::vector<unsigned char>& out) const {
    const auto& s = a.sparse;
    // Negative values are rejected before the size_t casts below would turn them into huge sizes.
    if (s.count < 0 || s.indices.byteOffset < 0 || s.values.byteOffset < 0)
      return fail(index, "has negative sparse counts or offsets");
    const auto count = static_cast<std::size_t>(s.count);
    const int index_size = tinygltf::GetComponentSizeInBytes(static_cast<std::uint32_t>(s.indices.componentType));
    // This leaves index_size at 1, 2 or 4 bytes, matching read_unsigned.
    if (s.indices.componentType != TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE &&
        s.indices.componentType != TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT &&
        s.indices.componentType != TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT)
      return fail(index, "has sparse indices that are not unsigned integers");
    auto indices = view_bytes(s.indices.bufferView, index);
    if (!indices) return std::unexpected(indices.error());
    auto values = view_bytes(s.values.bufferView, index);
    if (!values) return std::unexpected(values.error());
    const auto index_offset = static_cast<std::size_t>(s.indices.byteOffset);
    const auto value_offset = static_cast<std::size_t>(s.values.byteOffset);
    // Both runs are checked in full before the loop. Example: 10 unsigned-short indices at offset
    // 0 need 20 bytes of their view.
    if (!fits(index_offset, count, static_cast<std::size_t>(index_size), indices->bytes.size()) ||
        !fits(value_offset, count, element, values->bytes.size()))
      return fail(index, "has sparse data that reaches past the end of its buffer view");
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t target = read_unsigned(indices->bytes.data() + index_offset + i * index_size, index_size);
      // Each target is below a.count and `out` holds a.count elements, so every write stays inside
      // it. A repeated target keeps the later value.
      if (target >= a.count) return fail(index, "has a sparse index beyond its element count");
      std::memcpy(out.data() + target * element, values->bytes.data() + value_offset + i * element, element);
    }
    return {};
  }

 public:
  // Any size other than 1 or 2 reads four bytes. memcpy avoids unaligned loads, and the bytes are
  // taken in host order.
  static std::uint32_t read_unsigned(const unsigned char* p, int size) {
    if (size == 1) return *p;
    if (size == 2) {
      std::uint16_t v;
      std::memcpy(&v, p, 2);
      return v;
    }
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
  }

 private:
  const tinygltf::Model& model_;
  std::span<const unsigned char> bin_;
};

// Copies bytes into a float, so `p` needs no alignment.
float read_f32(const unsigned char* p) {
  float f;
  std::memcpy(&f, p, 4);
  return f;
}

// The mesh of one glTF mesh's first primitive, or the reason it breaks the loader's requirements.
class MeshBuilder {
 public:
  explicit MeshBuilder(const AccessorReader& reader) : reader_(reader) {}

  // Attributes are required in the order POSITION, TEXCOORD_0, NORMAL, then indices, and the first
  // one missing names the error. Without a binary chunk every attribute counts as absent, so such
  // files fail with "Positions are required".
  std::expected<DefaultGeometry, std::string> build(const tinygltf::Primitive& primitive, bool has_bin) {
    auto attribute = [&](const char* semantic) -> std::optional<int> {
      const auto it = primitive.attributes.find(semantic);
      if (!has_bin || it == primitive.attributes.end()) return std::nullopt;
      return it->second;
    };

    const auto position_index = attribute("POSITION");
    if (!position_index) return std::unexpected("Positions are required");
    auto positions = read_vec3(*position_index, "POSITION");
    if (!positions) return std::unexpected(positions.error());

    const auto uv_index = attribute("TEXCOORD_0");
    if (!uv_index) return std::unexpected("First uv set is required");
    auto uvs = read_uvs(*uv_index);
    if (!uvs) return std::unexpected(uvs.error());

    const auto normal_index = attribute("NORMAL");
    if (!normal_index) return std::unexpected("Normals are required");
    auto normals = read_vec3(*normal_index, "NORMAL");
    if (!normals) return std::unexpected(normals.error());

    if (!has_bin || primitive.indices < 0) return std::unexpected("Indices are required");
    auto indices = read_indices(primitive.indices);
    if (!indices) return std::unexpected(indices.error());

    std::vector<std::uint32_t> colors;
    if (const auto color_index = attribute("COLOR_0")) {
      auto read = read_colors(*color_index);
      if (!read) return std::unexpected(read.error());
      colors = std::move(*read);
    } else {
      // Without COLOR_0, every vertex gets vertex::kWhite.
      colors.assign(positions->size(), vertex::kWhite);
    }

    // POSITION sets the vertex count. Longer attribute lists are cut to it, while shorter ones or
    // empty lists are refused.
    const std::size_t n = positions->size();
    if (n == 0) return std::unexpected("the mesh has no vertices");
    if (indices->empty()) return std::unexpected("the mesh has no indices");
    if (uvs->size() < n) return std::unexpected("TEXCOORD_0 holds fewer entries than POSITION");
    if (normals->size() < n) return std::unexpected("NORMAL holds fewer entries than POSITION");
    if (colors.size() < n) return std::unexpected("COLOR_0 holds fewer entries than POSITION");
    // This check is what lets the builder and later passes rely on every index being below the
    // vertex count.
    if (auto valid = check_indices(*indices, n); !valid) return std::unexpected(std::move(valid.error()));

    DefaultGeometry mesh;
    mesh.indices = std::move(*indices);
    mesh.vertices.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      DefaultVertex& v = mesh.vertices[i];
      v.position = (*positions)[i];
      v.normal = (*normals)[i];
      v.uv = (*uvs)[i];
      v.color = colors[i];
      v.extra = 0;
    }
    update_triangle_tangents(mesh);
    return mesh;
  }

 private:
  // Prefixes the semantic to reader errors, for example "POSITION: accessor 3 does not exist".
  std::expected<std::vector<unsigned char>, std::string> packed(int index, const char* semantic, int* type,
                                                                int* components) const {
    auto bytes = reader_.packed(index, type, components);
    if (!bytes) return std::unexpected(fmt::format("{}: {}", semantic, bytes.error()));
    return bytes;
  }

  std::expected<std::vector<glm::vec3>, std::string> read_vec3(int index, const char* semantic) const {
    int type = 0, components = 0;
    auto bytes = packed(index, semantic, &type, &components);
    if (!bytes) return std::unexpected(bytes.error());
    if (type != TINYGLTF_COMPONENT_TYPE_FLOAT || components != 3)
      return std::unexpected(fmt::format("{} must be float triples", semantic));
    // The checks above guarantee the size is a multiple of 12, so the division loses nothing.
    std::vector<glm::vec3> out(bytes->size() / 12);
    for (std::size_t i = 0; i < out.size(); ++i) {
      const unsigned char* p = bytes->data() + 12 * i;
      out[i] = {read_f32(p), read_f32(p + 4), read_f32(p + 8)};
    }
    return out;
  }

  std::expected<std::vector<glm::vec2>, std::string> read_uvs(int index) const {
    int type = 0, components = 0;
    auto bytes = packed(index, "TEXCOORD_0", &type, &components);
    if (!bytes) return std::unexpected(bytes.error());
    if (components != 2) return std::unexpected("TEXCOORD_0 must be pairs");
    if (type != TINYGLTF_COMPONENT_TYPE_FLOAT && type != TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE &&
        type != TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT)
      return std::unexpected("TEXCOORD_0 must be floats, unsigned bytes or unsigned shorts");
    // Signed normalised types are not accepted. Example: an unsigned byte of 255 gives 1.0 and one
    // of 51 gives 0.2.
    const auto size = static_cast<std::size_t>(tinygltf::GetComponentSizeInBytes(static_cast<std::uint32_t>(type)));
    // glTF's normalised integers: c / 255 and c / 65535, as a multiplication by the reciprocal.
    auto component = [&](const unsigned char* p) -> float {
      switch (type) {
        case TINYGLTF_COMPONENT_TYPE_FLOAT: return read_f32(p);
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: return static_cast<float>(*p) * (1.0f / 255.0f);
        default: return static_cast<float>(AccessorReader::read_unsigned(p, 2)) * (1.0f / 65535.0f);
      }
    };
    // Each pair takes 2 × size bytes: 8 for floats, 2 for bytes and 4 for shorts.
    std::vector<glm::vec2> out(bytes->size() / (2 * size));
    for (std::size_t i = 0; i < out.size(); ++i) {
      const unsigned char* p = bytes->data() + 2 * size * i;
      out[i] = {component(p), component(p + size)};
    }
    return out;
  }

  std::expected<std::vector<std::uint32_t>, std::string> read_colors(int index) const {
    int type = 0, components = 0;
    auto bytes = packed(index, "COLOR_0", &type, &components);
    if (!bytes) return std::unexpected(bytes.error());
    if (components != 3 && components != 4) return std::unexpected("COLOR_0 must be RGB or RGBA");
    if (type != TINYGLTF_COMPONENT_TYPE_FLOAT && type != TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE &&
        type != TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT)
      return std::unexpected("COLOR_0 must be floats, unsigned bytes or unsigned shorts");
    const auto size = static_cast<std::size_t>(tinygltf::GetComponentSizeInBytes(static_cast<std::uint32_t>(type)));
    const std::size_t element = size * static_cast<std::size_t>(components);
    // Shorts keep only their high byte, so 0xABCD gives 0xAB. Floats are floored at zero, which
    // also turns NaN into 0, then scaled by 255 before the saturating cast.
    auto channel = [&](const unsigned char* p) -> std::uint8_t {
      switch (type) {
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: return *p;
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT:
          return static_cast<std::uint8_t>(AccessorReader::read_unsigned(p, 2) >> 8);
        default: return base::saturating_cast<std::uint8_t>(std::fmax(read_f32(p), 0.0f) * 255.0f);
      }
    };
    std::vector<std::uint32_t> out(bytes->size() / element);
    for (std::size_t i = 0; i < out.size(); ++i) {
      const unsigned char* p = bytes->data() + element * i;
      // RGB colours get an opaque alpha of 255.
      const std::uint8_t alpha = components == 4 ? channel(p + 3 * size) : 255;
      out[i] = vertex::rgba(channel(p), channel(p + size), channel(p + 2 * size), alpha);
    }
    return out;
  }

  std::expected<std::vector<std::uint32_t>, std::string> read_indices(int index) const {
    int type = 0, components = 0;
    auto bytes = packed(index, "indices", &type, &components);
    if (!bytes) return std::unexpected(bytes.error());
    if (components != 1 || (type != TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE &&
                            type != TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT && type != TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT))
      return std::unexpected("indices must be unsigned byte, short or int scalars");
    const int size = tinygltf::GetComponentSizeInBytes(static_cast<std::uint32_t>(type));
    // Each scalar is widened to u32 whatever its stored width.
    std::vector<std::uint32_t> out(bytes->size() / static_cast<std::size_t>(size));
    for (std::size_t i = 0; i < out.size(); ++i)
      out[i] = AccessorReader::read_unsigned(bytes->data() + i * static_cast<std::size_t>(size), size);
    return out;
  }

  const AccessorReader& reader_;
};

// `is_glb` is set even when parsing fails, since the caller uses it to find the binary chunk.
std::expected<tinygltf::Model, ModelError> parse(const std::filesystem::path& path, std::span<const unsigned char> bytes,
                                                 bool* is_glb) {
  auto format_error = [&](std::string message) {
    return std::unexpected(ModelError{ModelError::Kind::Format, path.string(), fmt::format("glTF reader: {}", message)});
  };
  // The reader takes the size as an unsigned int, so larger files are refused before the cast
  // below.
  if (bytes.size() > std::numeric_limits<unsigned int>::max()) return format_error("file too large");
  tinygltf::TinyGLTF loader;
  loader.SetImageLoader(&ignore_image, nullptr);
  loader.SetFsCallbacks({&no_file_exists, &keep_path, &refuse_read, &refuse_write, nullptr});
  tinygltf::Model model;
  std::string err, warn;
  *is_glb = bytes.size() >= 4 && std::memcmp(bytes.data(), "glTF", 4) == 0;
  // For GLB, the offset is shifted by the 20 header bytes so it counts from the start of the file.
  // Example: a bracket at byte 5 of the JSON chunk is reported at byte 25.
  if (const auto at = too_deep_at(json_text(bytes, *is_glb)))
    return format_error(fmt::format("JSON nested deeper than {} levels at byte {}", kMaxJsonNesting,
                                    *at + (*is_glb ? 20 : 0)));
  const auto size = static_cast<unsigned int>(bytes.size());
  bool ok = false;
  // Exceptions thrown while parsing become Format errors, so none leave this function.
  try {
    ok = *is_glb ? loader.LoadBinaryFromMemory(&model, &err, &warn, bytes.data(), size, "")
                 : loader.LoadASCIIFromString(&model, &err, &warn, reinterpret_cast<const char*>(bytes.data()), size, "");
  } catch (const std::exception& e) {
    return format_error(e.what());
  }
  if (!ok) {
    while (!err.empty() && (err.back() == '\n' || err.back() == ' ')) err.pop_back();
    return format_error(err.empty() ? "not a glTF file" : err);
  }
  return model;
}

}  // namespace

namespace detail {

std::expected<ModelMeshes, ModelError> read_gltf(const std::filesystem::path& path) {
  // File-opening errors are passed through unchanged.
  const auto bytes = read_file(path);
  if (!bytes) return std::unexpected(bytes.error());
  bool is_glb = false;
  const auto model = parse(path, *bytes, &is_glb);
  if (!model) return std::unexpected(model.error());

  // Attribute data comes from the GLB binary chunk, which the reader holds as buffer 0 without
  // a URI; a JSON document or a buffer given by URI provides none.
  const bool has_bin = is_glb && !model->buffers.empty() && model->buffers[0].uri.empty();
  // The span is empty when there is no binary chunk, so every view check against it fails.
  const std::span<const unsigned char> bin =
      has_bin ? std::span<const unsigned char>(model->buffers[0].data) : std::span<const unsigned char>();
  const AccessorReader reader(*model, bin);

  ModelMeshes meshes;
  // Meshes are taken in document order. insert_or_assign lets a later mesh with the same name
  // replace an earlier one, and the first failing mesh stops the whole read.
  for (std::size_t m = 0; m < model->meshes.size(); ++m) {
    const tinygltf::Mesh& source = model->meshes[m];
    auto content_error = [&](std::string message) {
      const std::string which = source.name.empty() ? fmt::format("mesh {}", m) : fmt::format("mesh '{}'", source.name);
      return std::unexpected(ModelError{ModelError::Kind::Content, path.string(), fmt::format("{}: {}", which, message)});
    };
    // An unnamed mesh is identified by position in the error, as in "mesh 2: unnamed mesh".
    if (source.name.empty()) return content_error("unnamed mesh");
    if (source.primitives.empty()) return content_error("zero primitives in mesh");
    MeshBuilder builder(reader);
    // Only the first primitive is read; any further primitives of the mesh are ignored.
    auto mesh = builder.build(source.primitives.front(), has_bin);
    if (!mesh) return content_error(mesh.error());
    meshes.insert_or_assign(source.name, std::move(*mesh));
  }
  return meshes;
}

}  // namespace detail

std::expected<ModelMeshes, ModelError> load_gltf(const std::filesystem::path& path) {
  auto meshes = detail::read_gltf(path);
  // Only Content errors end the program. File and Format errors are returned to the caller.
  if (!meshes && meshes.error().kind == ModelError::Kind::Content) base::fatal(meshes.error().text());
  return meshes;
}

}  // namespace mesh
