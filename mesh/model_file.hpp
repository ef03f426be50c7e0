// mesh/model_file.hpp
// What the model loaders share: the error value that names the model file, the map of named
// meshes a model file yields, whole-file reading, and the check that keeps model paths read
// from data inside data/models. Stateless; callable from any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "mesh/geometry.hpp"

namespace mesh {

// The folder every model path read from data is relative to.
inline constexpr std::string_view kModelFolder = "data/models";

// A model file that could not be read, or a model path that was refused.
struct ModelError {
  enum class Kind {
    Io,       // the file could not be opened or read
    Format,   // the reader refused the file: not the format, malformed container or text
    Content,  // the file parsed but its meshes break the model's requirements
    Path,     // a model path from data that would leave the model folder
  };
  Kind kind;
  std::string file;     // the file or path concerned
  std::string message;  // what is wrong, in the loader's words

  // "file: message".
  std::string text() const { return file + ": " + message; }
};

// The meshes of one model file by name, in name order.
using ModelMeshes = std::map<std::string, DefaultGeometry, std::less<>>;

// The whole content of a file, or the operating system's reason it could not be read.
std::expected<std::vector<unsigned char>, ModelError> read_file(const std::filesystem::path& file);

// The file a model path from data names: data/models/ followed by `relative`. Empty paths,
// absolute paths, backslashes, ".." components and NUL characters are refused, so a path read
// from a species file cannot reach outside the model folder.
std::expected<std::filesystem::path, ModelError> model_path(std::string_view relative);

}  // namespace mesh
