// app/render/texture_store.hpp
// The renderer's textures under small ids, and the textures loaded from files under
// data/textures, each loaded once per combination of file name, colour space and mipmap
// choice and then shared. Owned by the renderer; main thread only.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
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

// Orders texture keys by path (bytes), then colour space, then mipmap choice (by kind, then
// the coverage percentage), so lookups by name walk them the same way on every run.
struct KeyOrder {
  bool operator()(const game::material::TextureInfo& a, const game::material::TextureInfo& b) const;
};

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
  // takes, fail with an error naming the file,
  // and nothing is registered, so the next request tries again.
  std::expected<TextureId, std::string> load_texture(const Gpu& gpu, std::string_view name, bool srgb,
                                                     const game::material::MipmapVariant& mipmap);

  // Loads the key's file again after it changed, under a new id. The texture the key had is
  // kept under its old id until release_replaced(), so that draws recorded with it (and
  // anything holding the id) stay valid until then. If the load fails the key is left
  // unregistered, so the next request reads the file again.
  std::expected<TextureId, std::string> reload_texture(const Gpu& gpu, const game::material::TextureInfo& key);

  // Frees the textures that reloads replaced; their slots are handed out again. Call once
  // nothing draws with the old ids any more (after the frame's bind groups have been rebuilt).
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

  // Textures held, replaced ones included.
  std::uint64_t count() const { return textures_.count(); }

 private:
  std::filesystem::path folder_;
  base::slot_store::SlotStore<texture::Texture> textures_;
  std::map<game::material::TextureInfo, TextureId, KeyOrder> texture_ids_;
  std::vector<TextureId> replaced_;  // ids whose texture a reload superseded
};

// Reads and decodes a texture file into an 8-bit RGBA image; the error names the file.
std::expected<image::Image, std::string> read_texture_file(const std::filesystem::path& path);

}  // namespace app::render::texture_store
