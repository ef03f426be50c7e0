/*
 * Tests how shader binding names become bind group entries. common_bind_entries maps each name in
 * a BindingNames table to one of five shared resources. BindResource wraps one resource of a given
 * kind and yields the pointer that an entry binds. bind_entries combines a shader's
 * name-to-binding map with NamedResource pairs. The resources are default-constructed GPU objects,
 * so only pointer identity is compared.
 */
#include "app/render/common_bind_group.hpp"

#include <gtest/gtest.h>

#include <variant>

#include "app/render/compute_pipeline.hpp"

namespace {

namespace gpu = app::render::gpu;
using app::render::BindingNames;
using app::render::CommonResources;
using app::render::common_bind_entries;

// Distinct empty objects: only their addresses matter here.
struct Resources {
  gpu::Buffer scene, shadow, camera;
  gpu::TextureView shadow_map;
  gpu::Sampler shadow_sampler;
  // Hands the five members over in the order CommonResources takes them; camera is the buffer the
  // table below calls pass_vars.
  CommonResources common() const { return {scene, shadow, shadow_map, shadow_sampler, camera}; }
};

TEST(CommonBindGroup, EachNameBindsItsResourceAtTheShadersBinding) {
  const Resources res;
  using Resource = decltype(gpu::BindGroupEntry::resource);
  const std::pair<std::string, Resource> table[] = {
      {"scene", &res.scene},           {"shadow", &res.shadow},     {"t_shadow", &res.shadow_map},
      {"s_shadow", &res.shadow_sampler}, {"pass_vars", &res.camera},
  };
  BindingNames names;
  // Row i gets binding 10 + i, so entry.binding - 10 recovers the row an entry should point to;
  // for example, t_shadow is row 2 and gets binding 12.
  for (std::uint32_t i = 0; i < std::size(table); ++i) names[table[i].first] = 10 + i;
  const std::vector<gpu::BindGroupEntry> entries = common_bind_entries(res.common(), names);
  ASSERT_EQ(entries.size(), std::size(table));
  for (const gpu::BindGroupEntry& entry : entries) {
    const auto& [name, resource] = table[entry.binding - 10];
    EXPECT_EQ(entry.resource, resource) << name;
  }

  // The pair of the common case: the pass uniforms at 0, the shadow map at 3.
  const auto pair = common_bind_entries(res.common(), {{"pass_vars", 0}, {"t_shadow", 3}});
  ASSERT_EQ(pair.size(), 2u);
  for (const gpu::BindGroupEntry& entry : pair)
    EXPECT_EQ(entry.resource, entry.binding == 0 ? Resource(&res.camera) : Resource(&res.shadow_map));
  EXPECT_TRUE(common_bind_entries(res.common(), {}).empty());
}

TEST(CommonBindGroupDeathTest, NameOutsideTheTableIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const Resources res;
  // A name outside the five common ones aborts the process instead of being skipped; the
  // threadsafe style runs the death check in a fresh run of the test binary.
  EXPECT_DEATH(common_bind_entries(res.common(), {{"scene", 0}, {"u_direction", 1}}),
               "Unknown common bind group name:u_direction");
}

TEST(BindResource, EachKindBindsWhatItNames) {
  using app::render::compute_pipeline::BindResource;
  const Resources res;
  app::render::texture::Texture texture;
  const gpu::Buffer params;
  using Resource = decltype(gpu::BindGroupEntry::resource);
  struct Case {
    BindResource resource;
    BindResource::Kind kind;
    Resource bound;
  };
  // A texture binds through its view member, so its expected pointer is &texture.view; every other
  // kind binds the object itself.
  const Case cases[] = {
      {BindResource::texture(texture), BindResource::Kind::Texture, &texture.view},
      {BindResource::texture_view(res.shadow_map), BindResource::Kind::TextureView, &res.shadow_map},
      {BindResource::buffer(res.scene), BindResource::Kind::Buffer, &res.scene},
      {BindResource::sampler(res.shadow_sampler), BindResource::Kind::Sampler, &res.shadow_sampler},
      {BindResource::uniform_buffer(params), BindResource::Kind::Uniform, &params},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.resource.kind, c.kind);
    EXPECT_EQ(c.resource.entry_resource(), c.bound) << static_cast<int>(c.kind);
  }
  // The numeric values of the first and last kinds in the table are fixed at 0 and 4.
  EXPECT_EQ(static_cast<int>(BindResource::Kind::Texture), 0);
  EXPECT_EQ(static_cast<int>(BindResource::Kind::Uniform), 4);

  // Bound by name, in list order.
  const std::unordered_map<std::string, std::uint32_t> names = {{"color", 4}, {"blur_params", 2}};
  const app::render::compute_pipeline::NamedResource named[] = {{"blur_params", BindResource::uniform_buffer(params)},
                                                                {"color", BindResource::texture(texture)}};
  std::array<gpu::BindGroupEntry, 10> inline_entries;
  std::vector<gpu::BindGroupEntry> heap_entries;
  // Entries come out in the order of named, not sorted by binding: blur_params at binding 2 first,
  // then color at binding 4.
  const auto entries =
      app::render::compute_pipeline::bind_entries(names, "blur", named, inline_entries, heap_entries);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].binding, 2u);
  EXPECT_EQ(entries[0].resource, Resource(&params));
  EXPECT_EQ(entries[1].binding, 4u);
  EXPECT_EQ(entries[1].resource, Resource(&texture.view));
}

}  // namespace
