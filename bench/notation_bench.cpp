// Parsing a large record-notation text (thousands of records, as in the entity rows of a save)
// into declared records, beside nlohmann-json parsing the same structure written as JSON: into
// its document tree alone, and on into the same records.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/notation.hpp"

namespace {

// The order of the kinds matters: make_rows casts i % 3 to a kind, and to_json and rows_from index
// kKindNames by a kind's underlying value.
enum class ObjectKind { Block, Plant, Machine };

}  // namespace

// Gives base::reflect the spelling of each kind; the names match kKindNames, so the notation and
// JSON texts write a kind with the same word.
template <>
struct base::reflect::EnumTraits<ObjectKind> {
  static constexpr std::array<std::pair<std::string_view, ObjectKind>, 3> variants{
      {{"Block", ObjectKind::Block}, {"Plant", ObjectKind::Plant}, {"Machine", ObjectKind::Machine}}};
};

namespace {

using base::reflect::field;

// record_name and fields() list the members for base::reflect; the field names are the same keys
// that to_json writes.
struct Vec3 {
  float x = 0, y = 0, z = 0;
  static constexpr std::string_view record_name = "Vec3";
  static constexpr auto fields() { return std::tuple{field("x", &Vec3::x), field("y", &Vec3::y), field("z", &Vec3::z)}; }
};

// One entity row that makes the parsers handle a 64-bit integer, a string, an enum, nested
// records, a fixed array, an optional value, a bool, a negative integer and a list of varying
// length.
struct Row {
  std::uint64_t id = 0;
  std::string name;
  ObjectKind kind = ObjectKind::Block;
  Vec3 position;
  Vec3 velocity;
  std::array<float, 4> aux{};
  std::optional<std::string> mesh_name;
  bool enabled = false;
  std::int32_t fall_timer = 0;
  std::vector<std::string> items;

  static constexpr std::string_view record_name = "Row";
  static constexpr auto fields() {
    return std::tuple{field("id", &Row::id),           field("name", &Row::name),
                      field("kind", &Row::kind),       field("position", &Row::position),
                      field("velocity", &Row::velocity), field("aux", &Row::aux),
                      field("mesh_name", &Row::mesh_name), field("enabled", &Row::enabled),
                      field("fall_timer", &Row::fall_timer), field("items", &Row::items)};
  }
};

constexpr std::array<std::string_view, 3> kKindNames{"Block", "Plant", "Machine"};

// Rows come from a fixed linear congruential generator seeded with 12345, so both texts hold the
// same rows on every run. For example, row 7 is a Plant with mesh_name "meshes/cube_0", enabled,
// fall_timer -7 and items item_0 to item_2.
std::vector<Row> make_rows(std::size_t n) {
  std::vector<Row> rows(n);
  std::uint32_t s = 12345;
  // Each call advances the state and drops its low 8 bits.
  auto next = [&] { return (s = s * 1664525u + 1013904223u) >> 8; };
  for (std::size_t i = 0; i < n; ++i) {
    Row& r = rows[i];
    // Every id is above 2^32, so it takes a 64-bit read to come back whole.
    r.id = 4294967296ull + i;
    r.name = "object " + std::to_string(i);
    r.kind = static_cast<ObjectKind>(i % 3);
    r.position = {static_cast<float>(next() % 40000) * 0.01f, static_cast<float>(next() % 12800) * 0.01f,
                  static_cast<float>(next() % 40000) * 0.01f};
    r.velocity = {static_cast<float>(next()) * 1e-7f, -9.81f, 0.0f};
    r.aux = {1.0f, 0.5f, static_cast<float>(next() % 100) * 0.1f, 0.0f};
    if (i % 2) r.mesh_name = "meshes/cube_" + std::to_string(i % 7);
    r.enabled = i % 5 != 0;
    r.fall_timer = -static_cast<std::int32_t>(i % 11);
    for (std::size_t k = 0; k < i % 4; ++k) r.items.push_back("item_" + std::to_string(k));
  }
  return rows;
}

nlohmann::json to_json(const Vec3& v) { return {{"x", v.x}, {"y", v.y}, {"z", v.z}}; }

// Kinds are written by name and an absent mesh_name as null, so the JSON holds the same
// information as the notation text.
nlohmann::json to_json(const std::vector<Row>& rows) {
  nlohmann::json a = nlohmann::json::array();
  for (const Row& r : rows) {
    a.push_back({{"id", r.id},
                 {"name", r.name},
                 {"kind", kKindNames[static_cast<std::size_t>(r.kind)]},
                 {"position", to_json(r.position)},
                 {"velocity", to_json(r.velocity)},
                 {"aux", r.aux},
                 {"mesh_name", r.mesh_name ? nlohmann::json(*r.mesh_name) : nlohmann::json(nullptr)},
                 {"enabled", r.enabled},
                 {"fall_timer", r.fall_timer},
                 {"items", r.items}});
  }
  return a;
}

Vec3 vec3_from(const nlohmann::json& j) { return {j.at("x").get<float>(), j.at("y").get<float>(), j.at("z").get<float>()}; }

// Reserving j.size() rows up front means the vector never regrows. at() throws on a missing key,
// and a kind name not found in kKindNames leaves the row's default of Block.
std::vector<Row> rows_from(const nlohmann::json& j) {
  std::vector<Row> rows;
  rows.reserve(j.size());
  for (const auto& o : j) {
    Row& r = rows.emplace_back();
    r.id = o.at("id").get<std::uint64_t>();
    r.name = o.at("name").get<std::string>();
    const auto kind = o.at("kind").get<std::string>();
    for (std::size_t k = 0; k < kKindNames.size(); ++k)
      if (kKindNames[k] == kind) r.kind = static_cast<ObjectKind>(k);
    r.position = vec3_from(o.at("position"));
    r.velocity = vec3_from(o.at("velocity"));
    r.aux = o.at("aux").get<std::array<float, 4>>();
    if (!o.at("mesh_name").is_null()) r.mesh_name = o.at("mesh_name").get<std::string>();
    r.enabled = o.at("enabled").get<bool>();
    r.fall_timer = o.at("fall_timer").get<std::int32_t>();
    r.items = o.at("items").get<std::vector<std::string>>();
  }
  return rows;
}

constexpr std::size_t kRows = 5000;

// Built once on the first call and kept for the whole run, so writing the text is never timed.
const std::string& notation_text() {
  static const std::string text = base::notation::write(make_rows(kRows));
  return text;
}

const std::string& json_text() {
  // dump(4) indents by four spaces, so this text is longer than a compact one; the bytes/s of the
  // two formats are each measured against their own text's size.
  static const std::string text = to_json(make_rows(kRows)).dump(4);
  return text;
}

void BM_NotationParseToRecords(benchmark::State& state) {
  const std::string& text = notation_text();
  for (auto _ : state) {
    auto rows = base::notation::read<std::vector<Row>>(text);
    // A failed read or a wrong row count marks the run as an error rather than timing a parse that
    // did not work.
    if (!rows || rows->size() != kRows) state.SkipWithError("the notation text did not read back");
    benchmark::DoNotOptimize(rows);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  // Reported as a rate, iterations times kRows divided by the elapsed time, which makes it
  // comparable across all three benchmarks.
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(state.iterations() * kRows), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_NotationParseToRecords)->Unit(benchmark::kMillisecond);

void BM_JsonParseToTree(benchmark::State& state) {
  const std::string& text = json_text();
  for (auto _ : state) {
    auto j = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(j);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(state.iterations() * kRows), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_JsonParseToTree)->Unit(benchmark::kMillisecond);

void BM_JsonParseToRecords(benchmark::State& state) {
  const std::string& text = json_text();
  for (auto _ : state) {
    // Times the parse together with the conversion to records; subtracting BM_JsonParseToTree's
    // time leaves the cost of the conversion alone.
    auto rows = rows_from(nlohmann::json::parse(text));
    benchmark::DoNotOptimize(rows);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(state.iterations() * kRows), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_JsonParseToRecords)->Unit(benchmark::kMillisecond);

}  // namespace

