/*
 * Loads PNG texture files into GPU textures keyed by TextureInfo (path, colour space, mipmap
 * choice) and hands out slot ids. Every file read goes through read_image, which consults and
 * fills a per-file failure cache; add registers a new texture under a key, and replace swaps a
 * texture in place under its existing id. Reloads park the superseded textures in replaced_ until
 * release_replaced, which callers must call only after rebuilding bind groups that used them.
 * Textures made elsewhere can be inserted and removed directly by id, without a key.
 */
#include "app/render/texture_store.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <span>
#include <utility>

#include "base/fatal.hpp"
#include "base/files.hpp"
#include "base/log.hpp"

namespace app::render::texture_store {
namespace {

using game::material::MipmapVariant;
using game::material::TextureInfo;

// The largest texture file read: far above the largest picture the renderer takes, compressed.
constexpr std::uint64_t kTextureFileLimit = std::uint64_t{256} << 20;

}  // namespace

// Checks, in order, the extension, the file read (capped at kTextureFileLimit), then the decode;
// the first failure returns an error prefixed with the file name.
std::expected<image::Image, std::string> read_texture_file(const std::filesystem::path& path,
                                                           std::uint32_t max_side) {
  const std::string name = path.string();
  if (!image::has_png_extension(name))
    return std::unexpected(fmt::format("file {}: the image format could not be determined (only PNG is read)", name));
  const auto bytes = base::read_file(path, kTextureFileLimit);
  if (!bytes) return std::unexpected(fmt::format("file {}: {}", name, bytes.error().message));
  // The read buffer is viewed as unsigned bytes for the decoder without copying.
  const std::span<const std::uint8_t> png(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size());
  image::Image decoded;
  std::string error;
  // max_side lets the decoder refuse an oversized picture from its header.
  if (!image::decode_png(png, max_side, decoded, error))
    return std::unexpected(fmt::format("file {}: {}", name, error));
  return decoded;
}

std::expected<TextureId, std::string> TextureStore::load_texture(const Gpu& gpu, std::string_view name, bool srgb,
                                                                 const MipmapVariant& mipmap) {
  TextureInfo key{.path = std::string(name), .srgb = srgb, .mipmap = mipmap};
  // A cache hit returns at once, without reading the file or changing files_read.
  if (const auto found = texture_ids_.find(key); found != texture_ids_.end()) return found->second;
  auto image = read_image(gpu, key.path);
  if (!image) return std::unexpected(std::move(image.error()));
  return add(gpu, *image, std::move(key));
}

// The set both drops duplicate keys and groups the keys of one path together, so each file is read
// once.
void TextureStore::load_textures(const Gpu& gpu, std::span<const TextureInfo> keys) {
  // Key order puts the keys of one file next to each other.
  std::set<TextureInfo, game::material::TextureKeyOrder> wanted;
  for (const TextureInfo& key : keys)
    if (!texture_ids_.contains(key)) wanted.insert(key);
  for (auto first = wanted.begin(); first != wanted.end();) {
    // last is the first key with another path, so [first, last) is exactly one file's keys.
    const auto last = std::find_if(first, wanted.end(), [&](const TextureInfo& k) { return k.path != first->path; });
    // The picture lives until the file's last key has its texture.
    if (const auto image = read_image(gpu, first->path))
      for (auto key = first; key != last; ++key) add(gpu, *image, *key);
    first = last;
  }
}

// The key is moved into the map after the texture is stored, so a failing creation leaves no id
// registered.
TextureId TextureStore::add(const Gpu& gpu, const image::Image& image, TextureInfo key) {
  const TextureId id{
      textures_.put(texture::Texture::create(image, gpu.device, gpu.queue, gpu.mipmaps, key.srgb, key.mipmap))};
  texture_ids_.insert_or_assign(std::move(key), id);
  return id;
}

void TextureStore::replace(const Gpu& gpu, const image::Image& image, const TextureInfo& key, TextureId id) {
  texture::Texture* held = textures_.get(id.value);
  base::check(held != nullptr, "a loaded texture's id holds its texture");
  // The old texture is moved into replaced_ and the slot receives the new one, so the id stays the
  // same for all holders.
  replaced_.push_back(std::exchange(
      *held, texture::Texture::create(image, gpu.device, gpu.queue, gpu.mipmaps, key.srgb, key.mipmap)));
}

std::expected<image::Image, std::string> TextureStore::read_image(const Gpu& gpu, const std::string& name) {
  // A remembered failure returns without touching the disk or counting a read.
  if (const auto failed = failed_.find(name); failed != failed_.end()) return std::unexpected(failed->second);
  // A path outside the folder fails here and is not remembered in failed_, so it is checked again
  // on each request.
  if (auto inside = base::check_data_path(name, folder_.string()); !inside)
    return std::unexpected(fmt::format("texture {}: {}", name, inside.error()));
  base::log::get("main::render").debug("Loading texture {}", name);
  // Counted before reading, so failed reads count too.
  ++files_read_;
  // Beyond the device's limit the texture could not be made (the GPU reports that as fatal), so
  // the decoder refuses such a file from its header, before it allocates the pixels.
  auto image = read_texture_file(folder_ / name, render::gpu::max_texture_side_2d(gpu.device));
  if (!image) failed_.emplace(name, image.error());
  return image;
}

// Returns false when nothing was remembered for the path, leaving the store unchanged.
bool TextureStore::file_changed(std::string_view path) {
  const auto failed = failed_.find(path);
  if (failed == failed_.end()) return false;
  failed_.erase(failed);
  return true;
}

std::expected<TextureId, std::string> TextureStore::reload_texture(const Gpu& gpu, const TextureInfo& key) {
  const auto found = texture_ids_.find(key);
  if (found == texture_ids_.end()) return load_texture(gpu, key.path, key.srgb, key.mipmap);
  // Forgetting the failure first makes read_image actually read the file again.
  file_changed(key.path);
  const auto image = read_image(gpu, key.path);
  if (!image) return std::unexpected(image.error());
  replace(gpu, *image, key, found->second);
  return found->second;
}

std::expected<std::vector<TextureId>, std::string> TextureStore::reload_file(const Gpu& gpu, std::string_view path) {
  std::vector<TextureId> ids;
  const std::vector<TextureInfo> keys = keys_of(path);
  // A path with no loaded keys succeeds with an empty list and keeps any remembered failure.
  if (keys.empty()) return ids;
  file_changed(path);
  // All keys share the path, so one decoded image serves every replacement.
  const auto image = read_image(gpu, keys.front().path);
  if (!image) return std::unexpected(image.error());
  for (const TextureInfo& key : keys) {
    const TextureId id = texture_ids_.at(key);
    replace(gpu, *image, key, id);
    ids.push_back(id);
  }
  return ids;
}

void TextureStore::release_replaced() { replaced_.clear(); }

TextureId TextureStore::insert(texture::Texture texture) { return TextureId{textures_.put(std::move(texture))}; }

void TextureStore::remove(TextureId id) {
  // Checked so that removing a free slot is a no-op.
  if (textures_.contains(id.value)) textures_.remove(id.value);
}

const texture::Texture* TextureStore::get(TextureId id) const { return textures_.get(id.value); }

const texture::Texture& TextureStore::get_texture_by_name(std::string_view name) const {
  // Map order makes the first match stable across runs when one name has several settings.
  for (const auto& [key, id] : texture_ids_) {
    if (key.path != name) continue;
    const texture::Texture* found = get(id);
    if (!found) base::fatal(fmt::format("texture {} has no texture under its id {}", name, id.value));
    return *found;
  }
  base::fatal(fmt::format("no texture loaded under the name {}", name));
}

std::optional<TextureId> TextureStore::find(const TextureInfo& key) const {
  const auto found = texture_ids_.find(key);
  if (found == texture_ids_.end()) return std::nullopt;
  return found->second;
}

std::vector<game::material::TextureInfo> TextureStore::keys_of(std::string_view path) const {
  std::vector<game::material::TextureInfo> keys;
  for (const auto& [key, id] : texture_ids_)
    if (key.path == path) keys.push_back(key);
  return keys;
}

}  // namespace app::render::texture_store
