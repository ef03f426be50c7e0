// game/material.hpp
// Render materials: which pipeline draws a mesh, with which textures and plant data buffers, and
// an ordering value. The game keeps every distinct material once in its material store and
// refers to it by MaterialId; the renderer receives materials as copies inside render commands.
// The store belongs to the game state on the game thread.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "base/cbor.hpp"
#include "base/reflect.hpp"
#include "base/slot_store.hpp"

namespace game::material {

namespace reflect = base::reflect;

// How a texture's mipmap levels are made.
struct PreserveCoverage {  // keep the alpha-test coverage of the top level
  std::uint32_t alpha_percent = 0;  // the alpha reference in percent, 0 to kMaxCoveragePercent
  bool operator==(const PreserveCoverage&) const = default;
  static constexpr std::string_view record_name = "PreserveCoverage";
  static constexpr auto record_kind = reflect::Kind::Newtype;
  static constexpr auto fields() { return std::tuple{reflect::field("0", &PreserveCoverage::alpha_percent)}; }
};
struct AutoGenerate {  // ordinary generated mipmaps
  bool operator==(const AutoGenerate&) const = default;
  static constexpr std::string_view record_name = "AutoGenerate";
  static constexpr auto record_kind = reflect::Kind::Unit;
  static constexpr auto fields() { return std::tuple{}; }
};
struct NoMipmaps {  // a single level
  bool operator==(const NoMipmaps&) const = default;
  static constexpr std::string_view record_name = "NoMipmaps";
  static constexpr auto record_kind = reflect::Kind::Unit;
  static constexpr auto fields() { return std::tuple{}; }
};
using MipmapVariant = std::variant<PreserveCoverage, AutoGenerate, NoMipmaps>;
// The largest alpha reference: an alpha is at most 100 %. Saves holding a larger one are refused,
// since every value would name a texture of its own, made from the same file.
inline constexpr std::uint32_t kMaxCoveragePercent = 100;

struct TextureInfo {
  std::string path;  // texture file name, as the renderer looks textures up
  bool srgb = false;  // sRGB colour (true) or linear data
  MipmapVariant mipmap = AutoGenerate{};
  bool operator==(const TextureInfo&) const = default;
  static constexpr std::string_view record_name = "TextureInfo";
  static constexpr auto fields() {
    return std::tuple{reflect::field("path", &TextureInfo::path), reflect::field("srgb", &TextureInfo::srgb),
                      reflect::field("mipmap", &TextureInfo::mipmap)};
  }
};

// A TextureInfo is a texture key: the renderer makes one texture for each distinct one, so the
// same file in two colour spaces or with two mipmap choices is two textures. Orders keys by path
// (bytes), then colour space, then mipmap choice (by kind, then the coverage percentage), the
// same way on every run.
struct TextureKeyOrder {
  bool operator()(const TextureInfo& a, const TextureInfo& b) const;
};

namespace detail {
// A name given as a template argument.
template <std::size_t N>
struct FixedName {
  char text[N];
  constexpr FixedName(const char (&s)[N]) { std::copy_n(s, N, text); }
  constexpr std::string_view view() const { return {text, N - 1}; }
};
}  // namespace detail

// A species' plant data buffer bound for a material; the payload is the species index and
// `Name` the kind of buffer, which is also its variant name in the stored form.
template <detail::FixedName Name>
struct SpeciesBuffer {
  std::uint64_t species = 0;
  bool operator==(const SpeciesBuffer&) const = default;
  static constexpr std::string_view record_name = Name.view();
  static constexpr auto record_kind = reflect::Kind::Newtype;
  static constexpr auto fields() { return std::tuple{reflect::field("0", &SpeciesBuffer::species)}; }
};
using StemData = SpeciesBuffer<"StemData">;  // the species' stem instance data
using LeafData = SpeciesBuffer<"LeafData">;  // the species' leaf instance data
using LeafMesh = SpeciesBuffer<"LeafMesh">;  // the species' leaf mesh data
using BufferInfo = std::variant<StemData, LeafData, LeafMesh>;

// A texture under the slot name its pipeline's shader binds it by; stored as a pair.
struct TextureSlot {
  std::string name;
  TextureInfo texture;
  bool operator==(const TextureSlot&) const = default;
  static constexpr std::string_view record_name = "TextureSlot";
  static constexpr auto record_kind = reflect::Kind::Tuple;
  static constexpr auto fields() {
    return std::tuple{reflect::field("name", &TextureSlot::name), reflect::field("texture", &TextureSlot::texture)};
  }
};

// A data buffer under its slot name; stored as a pair.
struct BufferSlot {
  std::string name;
  BufferInfo buffer;
  bool operator==(const BufferSlot&) const = default;
  static constexpr std::string_view record_name = "BufferSlot";
  static constexpr auto record_kind = reflect::Kind::Tuple;
  static constexpr auto fields() {
    return std::tuple{reflect::field("name", &BufferSlot::name), reflect::field("buffer", &BufferSlot::buffer)};
  }
};

// A render material. Copies are deep; two materials are equal when every field is.
struct Material {
  std::string pipeline;               // the render pipeline that draws it ("forward", "stem", ...)
  std::vector<TextureSlot> textures;  // in the order added
  std::int32_t order = 0;             // ordering value read by the renderer
  std::vector<BufferSlot> buffers;
  bool operator==(const Material&) const = default;
  static constexpr std::string_view record_name = "Material";
  static constexpr auto fields() {
    return std::tuple{reflect::field("pipeline", &Material::pipeline), reflect::field("textures", &Material::textures),
                      reflect::field("order", &Material::order), reflect::field("buffers", &Material::buffers)};
  }
};

// The slot index of a material in the game's material store.
struct MaterialId {
  std::uint64_t value = 0;
  auto operator<=>(const MaterialId&) const = default;
  static constexpr std::string_view record_name = "MaterialId";
  static constexpr auto record_kind = reflect::Kind::Newtype;
  static constexpr auto fields() { return std::tuple{reflect::field("0", &MaterialId::value)}; }
};

// The game's materials under stable ids: a slot store, so an id keeps naming its material while
// the material stays, and a new material takes the most recently vacated slot, else a new one
// at the end. A game only adds materials; a loaded save may leave slots vacant.
// Stored form: an array with one element per slot, null for a vacant slot.
class MaterialStore {
 public:
  // Stores a material and returns its id.
  MaterialId put(Material material) { return MaterialId{slots_.put(std::move(material))}; }
  // Takes a material out; its slot becomes vacant. The id must name a stored material.
  Material remove(MaterialId id) { return slots_.remove(id.value); }
  // The material of an id, or null for a vacant slot or an id beyond the store.
  const Material* get(MaterialId id) const { return slots_.get(id.value); }
  // The number of slots, vacant ones included.
  std::size_t size() const { return static_cast<std::size_t>(slots_.size()); }
  // Calls f(MaterialId, const Material&) for the stored materials in ascending id.
  template <typename F>
  void for_each(F&& f) const {
    slots_.for_each([&](std::uint64_t i, const Material& m) { f(MaterialId{i}, m); });
  }
  bool operator==(const MaterialStore&) const = default;

 private:
  friend struct base::cbor::Codec<MaterialStore>;
  base::slot_store::SlotStore<Material> slots_;
};

// The most distinct texture keys a save's materials may name, over all files: far above what the
// game's own materials name (all a game makes, the six shipped species' plants included: 95 keys,
// 36 of them in a save, which holds the saved entities' materials), while each key costs the
// renderer a texture of its own. The coverage limit bounds one file's keys; this bounds the sum.
inline constexpr std::size_t kMaxSavedTextureKeys = 256;

// The number of distinct texture keys the materials of `store` name.
std::size_t count_texture_keys(const MaterialStore& store);

// Appends the three slots of a standard texture set: name + "_basecolor", "_normal" and "_aux",
// reading texture + "_basecolor.png" (sRGB), "_normal.png" and "_aux.png", all with generated
// mipmaps.
void add_texture_set(std::vector<TextureSlot>& textures, std::string_view name, std::string_view texture);

// Appends the four slots of a plant species' leaf textures, each read from "<name>/<name>" and a
// suffix: "t_bottom_albedo_translucency" (sRGB), "t_bottom_normal_roughness",
// "t_top_albedo_damage" (sRGB, coverage-preserving mipmaps at 50 %) and "t_top_normal_roughness".
void add_leaf_texture_set(std::vector<TextureSlot>& textures, std::string_view name);

}  // namespace game::material

template <>
struct base::reflect::VariantTraits<game::material::MipmapVariant> {
  static constexpr std::array<std::string_view, 3> names{"PreserveCoverage", "AutoGenerate", "NoMipmaps"};
};
template <>
struct base::reflect::VariantTraits<game::material::BufferInfo> {
  static constexpr std::array<std::string_view, 3> names{"StemData", "LeafData", "LeafMesh"};
};

template <>
struct base::cbor::Codec<game::material::MaterialStore> {
  using Slots = base::slot_store::SlotStore<game::material::Material>;
  static void write(Writer& w, const game::material::MaterialStore& s) { Codec<Slots>::write(w, s.slots_); }
  static bool read(Reader& r, game::material::MaterialStore& s) { return Codec<Slots>::read(r, s.slots_); }
};
