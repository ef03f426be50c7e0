// app/render/texture_store.hpp
// The renderer's textures under small ids, and the textures loaded from files under
// data/textures, each loaded once per combination of file name, colour space and mipmap
// choice and then shared. Owned by the renderer; main thread only.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/render/texture.hpp"
#include "base/slot_store.hpp"
#include "game/material.hpp"

namespace app::render {

// The slot of a texture in the renderer's texture store.
struct TextureId {
  std::uint64_t value = 0;
  auto operator<=>(const TextureId&) const = default;
};

}  // namespace app::render

namespace app::render::texture_store {

// What texture creation needs from the renderer.
struct Gpu {
  const gpu::Device& device;
  const gpu::Queue& queue;
  const mipmap::MipmapGenerator& mipmaps;
};

class TextureStore {
 public:
  // Files are looked up under `folder`, relative to the working directory.
  explicit TextureStore(std::filesystem::path folder = "data/textures") : folder_(std::move(folder)) {}

  // The id of the texture of `name` (a file under the folder) with these settings, loading it
  // on the first request: the file is read, decoded (PNG only, by the name's extension in any
  // letter case), converted to 8-bit RGBA and made a texture with its mip chain. A later
  // request with an equal key returns the same id without touching the file. Logs
  // "Loading texture <name>" (debug, target "main::render") when it reads. A name that leaves
  // the folder, a missing, unreadable or undecodable file, or an image larger than the device
  // takes (refused from the file's header, before decoding), fail with an error naming the
  // file, and nothing is registered. A file that failed is not read again, under any key, until
  // file_changed() is told of it: later requests get the same error at once.
  std::expected<TextureId, std::string> load_texture(const Gpu& gpu, std::string_view name, bool srgb,
                                                     const game::material::MipmapVariant& mipmap);

  // Loads every key of `keys` that is not loaded yet, as load_texture() would, but reads and
  // decodes each file once for all its keys: the keys are taken file by file, and only one
  // decoded picture is held at a time. Each key still gets a texture of its own. A file that
  // fails is remembered as in load_texture(); its keys stay unloaded, and a later
  // load_texture() of one of them returns the error.
  void load_textures(const Gpu& gpu, std::span<const game::material::TextureInfo> keys);

  // Loads the key's file again after it changed (a failure remembered for the file is
  // forgotten first) and puts the new texture in the place of the old one, under the same id:
  // every holder of the id (a material, the fog, the particle pools, an interface image) takes
  // the new picture when it next builds its bind group. The old texture is kept aside until
  // release_replaced(), so that bind groups made with it stay valid until their owners have
  // rebuilt them. If the load fails nothing changes: the key keeps its texture and the error
  // names the file, remembered as a failed load is. A key never loaded is simply loaded.
  std::expected<TextureId, std::string> reload_texture(const Gpu& gpu, const game::material::TextureInfo& key);

  // reload_texture() for every key loaded from the file `path`, reading and decoding the file
  // once: the ids whose textures were replaced, in key order (none when no key was loaded from
  // it), or the error naming the file, with every key keeping its texture.
  std::expected<std::vector<TextureId>, std::string> reload_file(const Gpu& gpu, std::string_view path);

  // The file `path` (a name under the folder) changed: a failed load of it is forgotten, so the
  // next request reads it again. Returns whether one was remembered.
  bool file_changed(std::string_view path);

  // Frees the textures that reloads replaced. Call once every bind group made with them has
  // been rebuilt.
  void release_replaced();

  // Stores a texture made elsewhere (no key) and returns its id.
  TextureId insert(texture::Texture texture);

  // Frees a texture stored with insert() once nothing draws with it any more; its slot is
  // handed out again, so holders of the id (bind-group caches) must forget it too. A free
  // slot is left as it is.
  void remove(TextureId id);

  // The texture of an id, or null for a free slot.
  const texture::Texture* get(TextureId id) const;

  // The texture first loaded under `name` in key order, whatever its settings. A name never
  // loaded is fatal.
  const texture::Texture& get_texture_by_name(std::string_view name) const;

  // Every key loaded from the file `path`, in key order.
  std::vector<game::material::TextureInfo> keys_of(std::string_view path) const;
  // The id registered for a key, if any.
  std::optional<TextureId> find(const game::material::TextureInfo& key) const;

  // Textures held under ids (replaced ones kept aside are not counted).
  std::uint64_t count() const { return textures_.count(); }
  // How many times a texture file was read and decoded (or failed to be) since the store was made.
  std::uint64_t files_read() const { return files_read_; }

 private:
  // The decoded picture of the file `name`, read afresh, or the failure remembered for the file;
  // a new failure is remembered. The error names the file.
  std::expected<image::Image, std::string> read_image(const Gpu& gpu, const std::string& name);
  // Registers a new texture of `image` under `key`.
  TextureId add(const Gpu& gpu, const image::Image& image, game::material::TextureInfo key);
  // Puts a texture of `image` in the place of the one under `id` (made for `key`), keeping the
  // old one aside until release_replaced().
  void replace(const Gpu& gpu, const image::Image& image, const game::material::TextureInfo& key, TextureId id);

  std::filesystem::path folder_;
  base::slot_store::SlotStore<texture::Texture> textures_;
  // In key order, so lookups by name walk a file's keys the same way on every run.
  std::map<game::material::TextureInfo, TextureId, game::material::TextureKeyOrder> texture_ids_;
  std::vector<texture::Texture> replaced_;  // textures a reload superseded, kept until released
  std::map<std::string, std::string, std::less<>> failed_;  // file name → why it did not load
  std::uint64_t files_read_ = 0;
};

// Reads and decodes a texture file into an 8-bit RGBA image, refusing from its header a picture
// with a side above `max_side`; the error names the file.
std::expected<image::Image, std::string> read_texture_file(const std::filesystem::path& path,
                                                           std::uint32_t max_side = image::kMaxSide);

}  // namespace app::render::texture_store
