// The stored forms (CBOR) of the species and moss records and of their tables.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdint>
#include <string>
#include <vector>

#include "base/cbor.hpp"
#include "base/notation.hpp"
#include "base/test/stored_bytes.hpp"
#include "libvirid/moss.hpp"
#include "libvirid/params.hpp"
#include "libvirid/utility.hpp"

namespace {

using base::cbor::from_bytes;
using base::cbor::to_bytes;
using libvirid::params::Params;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using stored_bytes::Bytes;
using stored_bytes::cat;
using stored_bytes::hex;
using stored_bytes::hex_of;
namespace target = libvirid::params::branch_target;

// Checks only the head of a long record, so a test can pin the first fields without restating
// every default; the size check comes first so std::equal never reads past the end of a shorter
// byte string.
bool starts_with(const Bytes& b, const Bytes& prefix) {
  return b.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), b.begin());
}
bool ends_with(const Bytes& b, const Bytes& suffix) {
  // The end iterator is stepped back by the suffix length, which is only valid once the size check
  // has passed.
  return b.size() >= suffix.size() && std::equal(suffix.begin(), suffix.end(), b.end() - static_cast<std::ptrdiff_t>(suffix.size()));
}

template <typename T>
std::string error_of(const Bytes& b) {
  auto r = from_bytes<T>(b);
  // Turns a read into a comparable string, "ok" on success or else the reader's own error text, so
  // tests can match exact messages.
  return r ? "ok" : r.error().text();
}

template <typename T>
T decode(const Bytes& b) {
  auto r = from_bytes<T>(b);
  // A failed read is recorded with the input's hex, and a default T is returned so the caller's
  // comparisons still run and report.
  EXPECT_TRUE(r) << hex_of(b) << ": " << r.error().text();
  return r.value_or(T{});
}

// The entries of a record's map, one (key, value) byte string per field in declared order, the
// key as the field's name or, with `int_keys`, its index.
template <typename R>
std::vector<std::pair<Bytes, Bytes>> entries(const R& r, bool int_keys = false) {
  std::vector<std::pair<Bytes, Bytes>> out;
  base::reflect::for_each_field<R>([&](const auto& fd) {
    // With int_keys the key is out.size() taken before the push, so the nth declared field gets
    // index n; otherwise it is the field name as a CBOR text string.
    Bytes key = int_keys ? to_bytes(static_cast<std::uint64_t>(out.size())) : to_bytes(std::string(fd.name));
    out.emplace_back(std::move(key), to_bytes(fd.get(r)));
  });
  return out;
}

Bytes map_of(const std::vector<std::pair<Bytes, Bytes>>& e) {
  // CBOR puts the entry count in the low bits of the map's head byte, which holds only for fewer
  // than 24 entries; entries are written in the given order, so tests can reorder, repeat or drop
  // them.
  Bytes out{static_cast<std::uint8_t>(0xa0 + e.size())};
  for (const auto& [k, v] : e) out = cat({out, k, v});
  return out;
}

Bytes array_of(const std::vector<std::pair<Bytes, Bytes>>& e) {
  // The array form drops the keys and keeps the values in order, so a value's position alone names
  // its field.
  Bytes out{static_cast<std::uint8_t>(0x80 + e.size())};
  for (const auto& [k, v] : e) out = cat({out, v});
  return out;
}

Params fixture() {
  // On a failed read the failure is recorded and a default Params returned, so the later
  // assertions fail instead of the test stopping.
  auto p = libvirid::utility::read_species_file("libvirid/test/fixtures/species.ron");
  EXPECT_TRUE(p) << p.error().to_string();
  return p.value_or(Params{});
}

libvirid::moss::Params moss_fixture() {
  auto m = libvirid::utility::read_moss_file("libvirid/test/fixtures/moss.ron");
  EXPECT_TRUE(m) << m.error().to_string();
  return m.value_or(libvirid::moss::Params{});
}

// ----- written bytes -------------------------------------------------------------------------

TEST(StoredForm, SpeciesRecordsAreWrittenAsDeclared) {
  EXPECT_EQ(to_bytes(libvirid::params::Geometry{"x"}), hex(R"(a1 64 "path" 61 78)"));
  EXPECT_EQ(to_bytes(libvirid::params::Textures{"", "", "", "", 0.5f}),
            hex(R"(a5 6a "young_bark" 60 68 "old_bark" 60 64 "stem" 60 64 "leaf" 60 6e "leaf_roughness" f9 38 00)"));
  EXPECT_EQ(to_bytes(libvirid::params::LeafAlignment{0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 2}),
            hex(R"(a9 6d "petiole_slope" f9 38 00 6a "leaf_slope" f9 38 00 72 "stem_petiole_angle" f9 38 00)"
                R"( 77 "leaf_normal_stem_weight" f9 38 00 70 "horizontal_order" f9 38 00 6e "petiole_length" f9 38 00)"
                R"( 78 1b "randomize_petiole_direction" f9 38 00 75 "randomize_leaf_normal" f9 38 00)"
                R"( 6e "count_per_node" 02)"));
  // A count past 32 bits must be written with the eight-byte integer header and read back
  // unchanged.
  libvirid::params::LeafAlignment big;
  big.count_per_node = 4294967296u;
  EXPECT_TRUE(ends_with(to_bytes(big), hex("1b 00 00 00 01 00 00 00 00")));
  EXPECT_EQ(decode<libvirid::params::LeafAlignment>(to_bytes(big)).count_per_node, 4294967296u);

  // Only leaf_size is set; the test pins the start and end of the whole record and then searches
  // for the nested headers instead of spelling out every default.
  Params p;
  p.leaf_size = 0.5f;
  const Bytes bytes = to_bytes(p);
  EXPECT_TRUE(starts_with(bytes, hex(R"(a8 64 "name" 60 69 "leaf_size" f9 38 00 6a "metabolism" ab)"))) << hex_of(bytes);
  EXPECT_TRUE(ends_with(bytes, hex(R"(6c "branch_types" 80)"))) << hex_of(bytes);
  // Each pair is a key and the bytes that must follow it directly in the written record.
  for (const auto& [key, header] : {std::pair{R"(6b "environment")", "a6"}, std::pair{R"(6c "growth_habit")", "b7"},
                                    std::pair{R"(78 22 "rhizome_branching_direction_random")", "f9 00 00"}}) {
    const Bytes part = cat({hex(key), hex(header)});
    EXPECT_NE(std::search(bytes.begin(), bytes.end(), part.begin(), part.end()), bytes.end()) << key;
  }
  libvirid::params::Environment env;
  env.climbing = true;
  EXPECT_TRUE(ends_with(to_bytes(env), hex(R"(68 "climbing" f5)")));
}

TEST(StoredForm, BranchTypesAreWrittenAsDeclared) {
  EXPECT_EQ(to_bytes(libvirid::params::BranchProbability{target::Branch{2}, "1"}),
            hex(R"(a2 65 "index" a1 66 "Branch" 02 61 "p" 61 "1")"));
  EXPECT_EQ(to_bytes(libvirid::params::BranchProbability{target::Abort{}, "1"}),
            hex(R"(a2 65 "index" 65 "Abort" 61 "p" 61 "1")"));
  EXPECT_EQ(to_bytes(libvirid::params::BranchTypeIndex{target::Flower{}}), hex(R"(66 "Flower")"));
  EXPECT_EQ(to_bytes(libvirid::params::BranchTypeIndex{target::Branch{0}}), hex(R"(a1 66 "Branch" 00)"));
  // A branch index past 32 bits must survive the same write and read.
  const libvirid::params::BranchTypeIndex far{target::Branch{4294967296u}};
  EXPECT_EQ(to_bytes(far), hex(R"(a1 66 "Branch" 1b 00 00 00 01 00 00 00 00)"));
  EXPECT_EQ(decode<libvirid::params::BranchTypeIndex>(to_bytes(far)), far);
  EXPECT_EQ(to_bytes(libvirid::params::BranchProbability{target::Abort{}, ""}),
            hex(R"(a2 65 "index" 65 "Abort" 61 "p" 60)"));

  // Only the head byte of a default BranchType is checked; its empty `next` and `branch` lists
  // close the record and must read back empty.
  const libvirid::params::BranchType empty;
  const Bytes bytes = to_bytes(empty);
  EXPECT_EQ(bytes[0], 0xaa);
  EXPECT_TRUE(ends_with(bytes, hex(R"(64 "next" 80 66 "branch" 80)"))) << hex_of(bytes);
  const Bytes direction = hex(R"(69 "direction" a6 65 "light" f9 00 00 67 "gravity" f9 00 00 66 "random" f9 00 00)"
                              R"( 63 "bud" f9 00 00 68 "vertical" f9 00 00 65 "walls" f9 00 00)");
  EXPECT_NE(std::search(bytes.begin(), bytes.end(), direction.begin(), direction.end()), bytes.end());
  const auto back = decode<libvirid::params::BranchType>(bytes);
  EXPECT_TRUE(back.next.empty() && back.branch.empty());
}

TEST(StoredForm, MossRecordsAreWrittenAsDeclared) {
  libvirid::moss::Params m;
  m.name = "x";
  m.color_a = {40, 90, 30, 255};
  m.color_b = {0, 10, 23, 24};
  m.underwater = true;
  const Bytes bytes = to_bytes(m);
  EXPECT_TRUE(starts_with(bytes, hex(R"(a8 64 "name" 61 78 67 "color_a" 84 18 28 18 5a 18 1e 18 ff 67 "color_b" 84 00 0a 17 18 18)")))
      << hex_of(bytes);
  EXPECT_TRUE(ends_with(bytes, hex(R"(6a "underwater" f5)")));
  for (const char* key : {R"(69 "min_light")", R"(69 "max_light")", R"(6c "min_humidity")", R"(6c "max_humidity")"}) {
    const Bytes k = hex(key);
    EXPECT_NE(std::search(bytes.begin(), bytes.end(), k.begin(), k.end()), bytes.end()) << key;
  }
}

TEST(StoredForm, TablesKeepTheirVacantSlots) {
  libvirid::params::SpeciesTable species;
  EXPECT_EQ(to_bytes(species), hex("80"));
  species.put(Params{});
  species.put(Params{});
  // A removed slot is kept and written as CBOR null, so the remaining record stays at index 1.
  species.remove(0);
  const Bytes bytes = to_bytes(species);
  EXPECT_TRUE(starts_with(bytes, hex("82 f6 a8"))) << hex_of(bytes);

  const Bytes record = to_bytes(Params{});
  // A four-slot table with only slot 2 filled: size counts slots, count counts filled ones.
  auto table = decode<libvirid::params::SpeciesTable>(cat({hex("84 f6 f6"), record, hex("f6")}));
  EXPECT_EQ(table.size(), 4u);
  EXPECT_EQ(table.count(), 1u);
  EXPECT_TRUE(table.contains(2));
  // Vacant slots are refilled from the highest index down (3, then 1, then 0) before the table
  // grows to index 4.
  EXPECT_EQ(table.put(Params{}), 3u);
  EXPECT_EQ(table.put(Params{}), 1u);
  EXPECT_EQ(table.put(Params{}), 0u);
  EXPECT_EQ(table.put(Params{}), 4u);
  // An indefinite-length array reads the same as the counted form.
  EXPECT_EQ(decode<libvirid::params::SpeciesTable>(cat({hex("9f f6 f6"), record, hex("f6 ff")})),
            decode<libvirid::params::SpeciesTable>(cat({hex("84 f6 f6"), record, hex("f6")})));
  // A slot that is neither null nor a record is refused with the record reader's message.
  EXPECT_EQ(error_of<libvirid::params::SpeciesTable>(hex("81 f7")), "invalid type: null, expected struct Params");

  libvirid::moss::MossTable moss;
  EXPECT_EQ(to_bytes(moss), hex("80"));
  // A moss table read with slot 0 vacant and the fixture in slot 1.
  const auto read = decode<libvirid::moss::MossTable>(cat({hex("82 f6"), to_bytes(moss_fixture())}));
  EXPECT_FALSE(read.contains(0));
  EXPECT_EQ(*read.get(1), moss_fixture());
}

// ----- what the readers accept and refuse ----------------------------------------------------

TEST(StoredForm, ParamsReadsEveryRecordForm) {
  const Params p = fixture();
  auto named = entries(p);
  const auto numbered = entries(p, true);
  // Params reads from name-keyed maps, index-keyed maps, arrays in declared order and maps in any
  // key order.
  EXPECT_EQ(decode<Params>(map_of(named)), p);
  EXPECT_EQ(decode<Params>(map_of(numbered)), p);
  EXPECT_EQ(decode<Params>(array_of(named)), p);
  auto reversed = named;
  std::reverse(reversed.begin(), reversed.end());
  EXPECT_EQ(decode<Params>(map_of(reversed)), p);

  auto extra = named;
  // Unknown keys are skipped with their values, whether a name or index 8, one past the last of
  // the eight fields; a key that cannot name a field at all is refused.
  extra.emplace_back(to_bytes(std::string("colour")), hex(R"(a1 61 "a" 82 01 a0)"));
  EXPECT_EQ(decode<Params>(map_of(extra)), p);
  extra.back().first = hex("08");
  EXPECT_EQ(decode<Params>(map_of(extra)), p);
  extra.back().first = hex("20");
  EXPECT_THAT(error_of<Params>(map_of(extra)), HasSubstr("expected field identifier"));

  auto seven = named;
  seven.pop_back();
  // An array must hold exactly the field count: one short is a length error, one extra is trailing
  // data.
  EXPECT_EQ(error_of<Params>(array_of(seven)), "invalid length 7, expected struct Params with 8 elements");
  auto nine = named;
  nine.emplace_back(Bytes{}, hex("00"));
  EXPECT_THAT(error_of<Params>(array_of(nine)), StartsWith("trailing data"));

  auto twice = named;
  // Index 0 names the same field as the key "name", so this entry is a duplicate.
  twice.emplace_back(hex("00"), to_bytes(std::string("again")));
  EXPECT_EQ(error_of<Params>(map_of(twice)), "duplicate field `name`");
  auto lacking = named;
  // Dropping two entries gives an error naming a single missing field.
  lacking.erase(lacking.begin() + 5, lacking.begin() + 7);
  EXPECT_EQ(error_of<Params>(map_of(lacking)), "missing field `textures`");

  auto textures = entries(p.textures);
  // The same length rule holds for records nested in Params.
  textures.pop_back();
  EXPECT_EQ(error_of<libvirid::params::Textures>(array_of(textures)),
            "invalid length 4, expected struct Textures with 5 elements");
  EXPECT_EQ(error_of<libvirid::params::Geometry>(hex("a0")), "missing field `path`");
  // A path stored as a CBOR byte string reads as the same text.
  EXPECT_EQ(decode<libvirid::params::Geometry>(hex(R"(a1 64 "path" 44 "a/b.")")).path, "a/b.");

  auto as_int = named;
  // An integer in a float field reads as that number, so 3 gives 3.0f.
  as_int[1].second = hex("03");
  EXPECT_EQ(decode<Params>(map_of(as_int)).leaf_size, 3.0f);
}

TEST(StoredForm, GrowthSettingsReadEveryRecordForm) {
  const Params p = fixture();
  using libvirid::params::Environment;
  using libvirid::params::LeafAlignment;
  using libvirid::params::Metabolism;

  auto env = entries(p.environment);
  // The sixth and last Environment value set to an integer is a type error; dropping that entry
  // leaves `climbing` missing.
  env[5].second = hex("00");
  EXPECT_THAT(error_of<Environment>(map_of(env)), StartsWith("invalid type:"));
  env.pop_back();
  EXPECT_EQ(error_of<Environment>(map_of(env)), "missing field `climbing`");

  const LeafAlignment leaf = p.growth_habit.leaf_alignment;
  auto la = entries(leaf);
  EXPECT_EQ(decode<LeafAlignment>(array_of(la)), leaf);
  auto eight = la;
  eight.pop_back();
  EXPECT_EQ(error_of<LeafAlignment>(array_of(eight)), "invalid length 8, expected struct LeafAlignment with 9 elements");
  auto ten = la;
  ten.emplace_back(Bytes{}, hex("00"));
  EXPECT_THAT(error_of<LeafAlignment>(array_of(ten)), StartsWith("trailing data"));
  auto twice = la;
  twice.emplace_back(hex("01"), hex("f9 38 00"));
  EXPECT_EQ(error_of<LeafAlignment>(map_of(twice)), "duplicate field `leaf_slope`");
  auto lacking = la;
  // The later entry is erased first so that erasing index 1 afterwards does not shift it.
  lacking.erase(lacking.begin() + 8);
  lacking.erase(lacking.begin() + 1);
  EXPECT_EQ(error_of<LeafAlignment>(map_of(lacking)), "missing field `leaf_slope`");

  // Each of these values in the first Metabolism field must be refused; only failure is checked,
  // not the message.
  for (const char* bad : {"f9 3e 00", "20", "1b 00 00 00 01 00 00 00 00"}) {
    auto m = entries(p.metabolism);
    m[0].second = hex(bad);
    EXPECT_NE(error_of<Metabolism>(map_of(m)), "ok") << bad;
  }
  auto extra = entries(p.metabolism);
  // An integer key past the record's fields is skipped like an unknown name.
  extra.emplace_back(hex("0b"), hex(R"(a1 61 "k" a0)"));
  EXPECT_EQ(decode<Metabolism>(map_of(extra)), p.metabolism);

  auto habit = entries(p.growth_habit);
  // A nested record may itself be stored in array form inside a map-form parent.
  habit[7].second = array_of(entries(p.growth_habit.flower_alignment));
  EXPECT_EQ(decode<libvirid::params::GrowthHabit>(map_of(habit)), p.growth_habit);
}

TEST(StoredForm, BranchTypesReadEveryRecordForm) {
  const libvirid::params::BranchType bt = fixture().branch_types[0];
  using libvirid::params::BranchType;
  using libvirid::params::BranchTypeIndex;
  using libvirid::params::DirectionWeights;
  auto named = entries(bt);
  std::reverse(named.begin(), named.end());
  EXPECT_EQ(decode<BranchType>(map_of(named)), bt);
  EXPECT_EQ(decode<BranchType>(map_of(entries(bt, true))), bt);
  auto extra = entries(bt);
  extra.emplace_back(hex("0a"), hex("01"));
  extra.emplace_back(to_bytes(std::string("notes")), hex("82 01 02"));
  EXPECT_EQ(decode<BranchType>(map_of(extra)), bt);
  auto misspelt = entries(bt);
  // Keys must match the declared names exactly: "compliance" is skipped as unknown, so the
  // declared `compilance` field reads as missing.
  misspelt[2].first = to_bytes(std::string("compliance"));
  EXPECT_EQ(error_of<BranchType>(map_of(misspelt)), "missing field `compilance`");

  auto dw = entries(bt.direction);
  EXPECT_EQ(decode<DirectionWeights>(array_of(dw)), bt.direction);
  dw.pop_back();
  EXPECT_EQ(error_of<DirectionWeights>(array_of(dw)), "invalid length 5, expected struct DirectionWeights with 6 elements");

  // An enum index reads as a bare variant number, a map from number to payload, a two-element
  // array, or for unit variants the name alone or with null; `Branch` needs its payload.
  EXPECT_EQ(decode<BranchTypeIndex>(hex("01")), BranchTypeIndex{target::Abort{}});
  EXPECT_EQ(decode<BranchTypeIndex>(hex("a1 02 f6")), BranchTypeIndex{target::Flower{}});
  EXPECT_EQ(decode<BranchTypeIndex>(hex("82 00 03")), BranchTypeIndex{target::Branch{3}});
  EXPECT_EQ(decode<BranchTypeIndex>(hex(R"(66 "Flower")")), BranchTypeIndex{target::Flower{}});
  EXPECT_EQ(decode<BranchTypeIndex>(hex(R"(82 66 "Flower" f6)")), BranchTypeIndex{target::Flower{}});
  EXPECT_EQ(error_of<BranchTypeIndex>(hex(R"(66 "Branch")")), "invalid type: unit variant, expected newtype variant");
  EXPECT_THAT(error_of<BranchTypeIndex>(hex(R"(81 66 "Branch")")), StartsWith("array too short"));
  EXPECT_EQ(error_of<BranchTypeIndex>(hex(R"(64 "Leaf")")),
            "unknown variant `Leaf`, expected one of `Branch`, `Abort`, `Flower`");
  EXPECT_THAT(error_of<BranchTypeIndex>(hex("03")), HasSubstr("expected variant index 0 <= i < 3"));
}

TEST(StoredForm, MossReadsEveryRecordForm) {
  const libvirid::moss::Params m = moss_fixture();
  // Moss records read from index-keyed maps and from arrays in declared order.
  EXPECT_EQ(decode<libvirid::moss::Params>(map_of(entries(m, true))), m);
  EXPECT_EQ(decode<libvirid::moss::Params>(array_of(entries(m))), m);
  auto seven = entries(m);
  seven.pop_back();
  EXPECT_EQ(error_of<libvirid::moss::Params>(array_of(seven)), "invalid length 7, expected struct Params with 8 elements");
  auto colour = entries(m);
  // A colour must hold exactly four components.
  colour[1].second = hex("83 01 02 03");
  EXPECT_EQ(error_of<libvirid::moss::Params>(map_of(colour)), "invalid length 3, expected an array of length 4");
}

// ----- round trips -----------------------------------------------------------------------------

TEST(StoredForm, FixturesRoundTripThroughBothNotations) {
  const Params p = fixture();
  // Writing and reading back gives an equal record.
  EXPECT_EQ(decode<Params>(to_bytes(p)), p);
  // Text to stored form and back to text gives the same text.
  const std::string text = base::notation::write(p);
  const auto from_text = base::notation::read<Params>(text);
  ASSERT_TRUE(from_text);
  // Text read, stored, read back and written again must give the original text.
  EXPECT_EQ(base::notation::write(decode<Params>(to_bytes(*from_text))), text);

  const libvirid::moss::Params m = moss_fixture();
  EXPECT_EQ(decode<libvirid::moss::Params>(to_bytes(m)), m);
  const std::string moss_text = base::notation::write(m);
  EXPECT_EQ(base::notation::write(decode<libvirid::moss::Params>(to_bytes(m))), moss_text);

  libvirid::params::SpeciesTable table;
  table.put(p);
  table.put(fixture());
  table.remove(0);
  // A table with a vacant slot survives the round trip with the slot still vacant.
  EXPECT_EQ(decode<libvirid::params::SpeciesTable>(to_bytes(table)), table);
}

}  // namespace
