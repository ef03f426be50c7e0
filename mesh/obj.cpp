/*
 * Turns OBJ text into meshes. Parser reads the text line by line and keeps the position, normal
 * and texture-coordinate lists of the whole file, which later objects may still refer to. Each
 * object gets its own vertex list, built by giving every distinct corner one vertex through
 * vertex_ids_, which is cleared at each object boundary. Faces become fans of triangles indexing
 * that per-object list. load_obj reads the file, runs parse_obj, checks that each object's normal
 * and texture-coordinate lists are either empty or cover every vertex, fills DefaultGeometry
 * vertices and runs the tangent pass last, because it needs the normals and uvs already in place.
 */
#include "mesh/obj.hpp"

#include <charconv>
#include <cstdint>
#include <optional>
#include <unordered_map>

#include <fmt/format.h>

#include "mesh/passes.hpp"

namespace mesh {
namespace {

constexpr std::string_view kSpace = " \t";

// A line of only spaces and tabs gives an empty view; once a first character is found,
// find_last_not_of cannot be npos. Example: "  leaf \t" gives "leaf".
std::string_view trim(std::string_view s) {
  const std::size_t first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

// Splits off the next token separated by spaces or tabs.
std::string_view next_token(std::string_view& rest) {
  // On blank input find_first_not_of is npos, and min turns that into an empty rest instead of an
  // out-of-range substr; likewise the token runs to the end when no separator follows.
  rest = rest.substr(std::min(rest.size(), rest.find_first_not_of(kSpace)));
  const std::size_t end = std::min(rest.size(), rest.find_first_of(kSpace));
  const std::string_view token = rest.substr(0, end);
  rest.remove_prefix(end);
  return token;
}

// from_chars takes no leading '+', so one is stripped; a lone "+" is kept and fails. The whole
// token must be consumed, so "1.5x" is refused.
std::optional<float> parse_float(std::string_view token) {
  if (token.size() > 1 && token.front() == '+') token.remove_prefix(1);
  float value = 0.0f;
  const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
  if (ec != std::errc() || end != token.data() + token.size()) return std::nullopt;
  return value;
}

// Same rules as parse_float; a value beyond long long is refused by from_chars.
std::optional<long long> parse_int(std::string_view token) {
  if (token.size() > 1 && token.front() == '+') token.remove_prefix(1);
  long long value = 0;
  const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
  if (ec != std::errc() || end != token.data() + token.size()) return std::nullopt;
  return value;
}

// One corner of a face: indices into the file's position, texture and normal lists (-1: none).
struct Corner {
  // Zero-based indices already checked by resolve; "1//2" and "1/1/2" are different corners, since
  // vt is -1 in one and 0 in the other.
  std::int64_t v, vt, vn;
  bool operator==(const Corner&) const = default;
};
// The fields are mixed differently, vt multiplied by an odd 64-bit constant and vn shifted, so
// that equal values in different fields do not cancel in the xor.
struct CornerHash {
  std::size_t operator()(const Corner& c) const {
    const std::size_t h = std::hash<std::int64_t>()(c.v);
    return h ^ (std::hash<std::int64_t>()(c.vt) * 0x9E3779B97F4A7C15ull) ^ (std::hash<std::int64_t>()(c.vn) << 1);
  }
};

class Parser {
 public:
  // line_number counts from 1 and is prefixed to any error; the last object is flushed after the
  // loop because no statement ends it.
  std::expected<std::vector<ObjObject>, std::string> run(std::string_view text) {
    std::size_t line_number = 0;
    while (!text.empty()) {
      ++line_number;
      const std::size_t end = std::min(text.size(), text.find('\n'));
      std::string_view line = text.substr(0, end);
      // end is at most text.size(), so end + 1 passes the end only for a last line without '\n',
      // and min keeps remove_prefix in range.
      text.remove_prefix(std::min(text.size(), end + 1));
      // Drops the '\r' of CRLF line endings so the last token of a line parses.
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (auto ok = statement(line); !ok)
        return std::unexpected(fmt::format("line {}: {}", line_number, ok.error()));
    }
    finish_object();
    return std::move(objects_);
  }

 private:
  // The keyword must be a whole token, so "vt" is never taken for "v"; blank lines and comments
  // are skipped.
  std::expected<void, std::string> statement(std::string_view line) {
    std::string_view rest = line;
    const std::string_view keyword = next_token(rest);
    if (keyword.empty() || keyword.front() == '#') return {};
    if (keyword == "v") return numbers(rest, 3, 3, positions_, "a vertex position needs three numbers");
    if (keyword == "vn") return numbers(rest, 3, 3, normals_, "a normal needs three numbers");
    if (keyword == "vt") return numbers(rest, 1, 2, texcoords_, "texture coordinates need one or two numbers");
    if (keyword == "f") return face(rest);
    // Both 'o' and 'g' start a new object; the name is the rest of the line, trimmed, and may
    // contain spaces.
    if (keyword == "o" || keyword == "g") {
      finish_object();
      current_.name = std::string(trim(rest));
    }
    return {};  // other statements (materials, smoothing groups, lines) are not used
  }

  // Reads between `least` and `most` used numbers (more may follow and are ignored), storing
  // `most` values with missing ones as 0.
  static std::expected<void, std::string> numbers(std::string_view rest, int least, int most,
                                                  std::vector<float>& out, const char* message) {
    // Example: "vt 0.5" with least 1 and most 2 stores 0.5 and 0; "v 1 2" fails at k = 2; colour
    // values after "v x y z" are never read.
    for (int k = 0; k < most; ++k) {
      const std::string_view token = next_token(rest);
      if (token.empty()) {
        if (k < least) return std::unexpected(message);
        out.push_back(0.0f);
        continue;
      }
      const auto value = parse_float(token);
      if (!value) return std::unexpected(fmt::format("'{}' is not a number", token));
      out.push_back(*value);
    }
    return {};
  }

  // An element reference of a face corner: 1-based, or negative counting back from the last
  // element defined so far. `count` is the number of elements of that kind defined so far.
  static std::expected<std::int64_t, std::string> resolve(std::string_view token, std::size_t count, const char* kind) {
    const auto n = parse_int(token);
    if (!n) return std::unexpected(fmt::format("'{}' is not a {} index", token, kind));
    const auto size = static_cast<long long>(count);
    const long long index = *n > 0 ? *n - 1 : size + *n;
    if (*n == 0 || index < 0 || index >= size)
      return std::unexpected(fmt::format("{} index {} is outside the {} defined so far", kind, token, size));
    return index;
  }

  // The token splits at '/' into at most three parts, so "1/2/3/4" is refused before a fourth part
  // is stored; an empty part, as in "1//3", means no texture coordinate, while an empty position
  // part fails parse_int.
  std::expected<std::uint32_t, std::string> corner(std::string_view token) {
    std::string_view parts[3];
    std::size_t count = 0;
    for (;;) {
      if (count == 3) return std::unexpected(fmt::format("face corner '{}' has too many parts", token));
      const std::size_t slash = token.find('/');
      parts[count++] = token.substr(0, slash);
      if (slash == std::string_view::npos) break;
      token.remove_prefix(slash + 1);
    }
    Corner c{-1, -1, -1};
    auto v = resolve(parts[0], positions_.size() / 3, "position");
    if (!v) return std::unexpected(v.error());
    c.v = *v;
    if (count > 1 && !parts[1].empty()) {
      auto vt = resolve(parts[1], texcoords_.size() / 2, "texture coordinate");
      if (!vt) return std::unexpected(vt.error());
      c.vt = *vt;
    }
    if (count > 2 && !parts[2].empty()) {
      auto vn = resolve(parts[2], normals_.size() / 3, "normal");
      if (!vn) return std::unexpected(vn.error());
      c.vn = *vn;
    }
    // A corner not seen in this object gets the next id and copies its attributes once, so the
    // object's lists stay in id order; a corner without a normal copies none, leaving the normal
    // list shorter.
    const auto [it, inserted] = vertex_ids_.try_emplace(c, static_cast<std::uint32_t>(vertex_ids_.size()));
    if (inserted) {
      auto copy = [](const std::vector<float>& from, std::int64_t index, std::size_t n, std::vector<float>& to) {
        // resolve checked index against size / n, so the n floats from index * n exist.
        const auto first = from.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(index) * n);
        to.insert(to.end(), first, first + static_cast<std::ptrdiff_t>(n));
      };
      copy(positions_, c.v, 3, current_.positions);
      if (c.vt >= 0) copy(texcoords_, c.vt, 2, current_.texcoords);
      if (c.vn >= 0) copy(normals_, c.vn, 3, current_.normals);
    }
    return it->second;
  }

  // face_ is a member reused across faces to keep its storage. Corners are resolved before the
  // count check, so a bad index is reported first; corners a b c d e give (a,b,c), (a,c,d),
  // (a,d,e).
  std::expected<void, std::string> face(std::string_view rest) {
    face_.clear();
    for (std::string_view token = next_token(rest); !token.empty(); token = next_token(rest)) {
      auto id = corner(token);
      if (!id) return std::unexpected(id.error());
      face_.push_back(*id);
    }
    if (face_.size() < 3) return std::unexpected("a face needs at least three corners");
    // A fan from the first corner: (a, b, c), (a, c, d), ...
    for (std::size_t k = 2; k < face_.size(); ++k)
      current_.indices.insert(current_.indices.end(), {face_[0], face_[k - 1], face_[k]});
    return {};
  }

  // An object with no faces is dropped. Clearing vertex_ids_ restarts ids at 0 for the next
  // object; the file-wide lists are kept.
  void finish_object() {
    if (!current_.indices.empty()) objects_.push_back(std::move(current_));
    current_ = ObjObject{};
    vertex_ids_.clear();
  }

  std::vector<float> positions_, normals_, texcoords_;  // the file's lists so far
  ObjObject current_;
  std::unordered_map<Corner, std::uint32_t, CornerHash> vertex_ids_;  // of the current object
  std::vector<std::uint32_t> face_;
  std::vector<ObjObject> objects_;
};

}  // namespace

std::expected<std::vector<ObjObject>, std::string> parse_obj(std::string_view text) {
  // A NUL byte anywhere refuses the input before any line is parsed.
  if (text.find('\0') != std::string_view::npos) return std::unexpected("not a text file");
  return Parser().run(text);
}

std::expected<ModelMeshes, ModelError> load_obj(const std::filesystem::path& path) {
  const auto bytes = read_file(path);
  if (!bytes) return std::unexpected(bytes.error());
  // The view points into bytes, which lives until the function returns.
  auto objects = parse_obj(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  if (!objects)
    return std::unexpected(
        ModelError{ModelError::Kind::Format, path.string(), fmt::format("OBJ reader: {}", objects.error())});

  ModelMeshes meshes;
  for (ObjObject& object : *objects) {
    const std::size_t n = object.positions.size() / 3;
    auto content_error = [&](std::string message) {
      return std::unexpected(
          ModelError{ModelError::Kind::Content, path.string(), fmt::format("object '{}': {}", object.name, message)});
    };
    // A normal list shorter than three per vertex means some corners had none; without this check
    // the loop below would read past its end.
    if (!object.normals.empty() && object.normals.size() < 3 * n)
      return content_error("some faces give normals and others do not");
    if (!object.texcoords.empty() && object.texcoords.size() < 2 * n)
      return content_error("some faces give texture coordinates and others do not");
    DefaultGeometry mesh;
    mesh.vertices.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      vertex::DefaultVertex& v = mesh.vertices[i];
      v.position = {object.positions[3 * i], object.positions[3 * i + 1], object.positions[3 * i + 2]};
      // An object whose faces give no normals gets (1, 1, 1), not computed normals.
      v.normal = object.normals.empty()
                     ? glm::vec3(1.0f)
                     : glm::vec3(object.normals[3 * i], object.normals[3 * i + 1], object.normals[3 * i + 2]);
      // v is flipped: a file value of 0.25 becomes 0.75.
      v.uv = object.texcoords.empty() ? glm::vec2(0.0f)
                                      : glm::vec2(object.texcoords[2 * i], 1.0f - object.texcoords[2 * i + 1]);
      v.color = vertex::kWhite;
      v.extra = vertex::kWhite;
    }
    mesh.indices = std::move(object.indices);
    update_triangle_tangents(mesh);
    // A later object of the same name replaces an earlier one; faces before the first o or g land
    // under the name "".
    meshes.insert_or_assign(std::move(object.name), std::move(mesh));
  }
  return meshes;
}

}  // namespace mesh
