// The Lua test host. The interpreter is touched only inside protected calls, so a script's
// error (or a metamethod's, or running out of the interpreter's memory) always comes back as an
// error value and never unwinds through the host. Lua errors unwind with longjmp: the functions
// Lua calls read their arguments into plain values first and build C++ objects only once
// nothing can raise any more, and each runs inside `guarded`, so no C++ exception crosses the
// interpreter's C frames either. The host's own copies of what a script queues count against
// the interpreter's memory limit.
#include "game/lua_tests.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <mutex>
#include <new>
#include <set>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <utility>

#include <glm/common.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/vector_relational.hpp>
#include <lua.hpp>

#include "base/fatal.hpp"
#include "base/files.hpp"
#include "base/log.hpp"
#include "base/thread_name.hpp"
#include "base/types.hpp"
#include "base/unicode.hpp"
#include "game/game.hpp"
#include "game/game_internal.hpp"
#include "game/items/building/action.hpp"
#include "game/items/crafting.hpp"
#include "game/items/item.hpp"
#include "game/items/item_prototype.hpp"
#include "game/items/seeds.hpp"
#include "game/lua_tests_internal.hpp"
#include "game/spells/spells.hpp"
#include "game/system/chunked_update.hpp"
#include "game/system/player/hotbar.hpp"
#include "game/vox_converter.hpp"
#include "libvirid/garden.hpp"
#include "libvirid/utility.hpp"

namespace game::lua_tests {

using base::terrain_cell::TerrainCell;
using libvirid::plant::species::SpeciesIndex;

namespace {

spdlog::logger& log() { return base::log::get("game::lua_tests"); }

constexpr const char* kTestType = "Test";
// A name or path from the script as messages show it between quotes: shortened, with control
// and format characters, bytes that are not UTF-8, quotes and backslashes escaped.
using Shown = base::unicode::ShortText<>;
using base::unicode::Quotes;
// The longest error text passed on; a script's own error value may be any size.
constexpr std::size_t kMaxErrorText = 4096;
// The longest `voxels` path: the longest path the system opens.
constexpr std::size_t kMaxVoxelsPath = 4095;
// Bounds that keep a runaway script from exhausting the machine.
constexpr std::size_t kMaxCommands = 1'000'000;
constexpr long long kMaxSide = 512;
// The cells of the generated world (128 x 128 x 128): a world of that size starts on this kind of
// machine; 256 x 256 x 256 ran out of memory at 11.7 GB.
constexpr long long kMaxCells = 128LL * 128 * 128;
constexpr std::string_view kMaxCellsText = "2097152 cells (128 x 128 x 128, the largest world known to start)";
// The most cells a test's terrain boxes may set in all: 64 times the largest world, well under
// a second of host work.
constexpr std::uint64_t kMaxBoxCells = std::uint64_t{64} * kMaxCells;
constexpr double kMaxCoordinate = 1.0e6;
constexpr lua_Integer kMaxBoxCoordinate = 1 << 20;
// The instruction count between two looks at the clock.
constexpr int kHookInterval = 100'000;

// The names a script's commands may use, from the tables the game is built with.
struct Names {
  std::vector<std::pair<std::string, SpeciesIndex>> species;  // occupied slots in index order
  std::set<std::string, std::less<>> items;
  std::set<std::string, std::less<>> recipes;
  std::set<std::string, std::less<>> spells;
  // The same as quoted lists for error messages.
  std::string species_list, item_list, recipe_list, spell_list;

  std::optional<SpeciesIndex> find_species(std::string_view name) const {
    for (const auto& [n, index] : species)
      if (n == name) return index;
    return std::nullopt;
  }
};

std::string quoted_list(const auto& names) {
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "\"" : ", \"") + std::string(n) + "\"";
  return out.empty() ? std::string("none") : out;
}

Names make_names(const libvirid::params::SpeciesTable& species, const libvirid::moss::MossTable& moss,
                 bool debug_mode) {
  Names names;
  for (libvirid::params::SpeciesTable::Index i = 0; i < species.size(); ++i)
    if (const auto* p = species.get(i)) names.species.emplace_back(p->name, SpeciesIndex{i});
  for (const auto& [key, prototype] : items::build_item_table(species, moss)) names.items.insert(key);
  for (const auto& [key, recipe] : items::crafting::build_recipe_table(debug_mode)) names.recipes.insert(key);
  for (const auto& [key, spell] : spells::build_spell_table()) names.spells.insert(key);
  std::vector<std::string> species_names;
  for (const auto& [n, index] : names.species) species_names.push_back(n);
  names.species_list = quoted_list(species_names);
  names.item_list = quoted_list(names.items);
  names.recipe_list = quoted_list(names.recipes);
  names.spell_list = quoted_list(names.spells);
  return names;
}

// What the interpreter's functions share with the host: the test objects' queues (a test
// object in Lua holds the index of its queue here), the names, the limits.
struct Host {
  const Names* names = nullptr;
  std::vector<Test> tests;
  std::size_t queued = 0;
  glm::ivec3 world_size{0};     // known before `init` runs, so boxes are measured when queued
  std::uint64_t box_cells = 0;  // the cells the queued boxes set, inside the world
  std::chrono::steady_clock::time_point deadline;
  long long run_limit_ms = 0;
  std::size_t memory_used = 0;
  std::size_t memory_limit = 0;
};

// The userdata of a test object: plain data, so the interpreter can drop it without a finalizer.
struct TestHandle {
  std::size_t index;
};

Host& host_of(lua_State* L) { return **static_cast<Host**>(lua_getextraspace(L)); }

// Runs a function the interpreter calls so that no C++ exception leaves it: one that escapes
// `F` (the system refusing memory to a host copy) becomes a Lua error at the script's line,
// raised once the handler is left, so no C++ object is alive when the interpreter unwinds.
// Lua's own errors pass through untouched (they are no std::exception, however Lua is built).
template <lua_CFunction F>
int guarded(lua_State* L) {
  char failure[256] = "not enough memory";
  try {
    return F(L);
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  } catch (const std::exception& e) {
    std::snprintf(failure, sizeof failure, "the test host failed: %s", e.what());
  }
  return luaL_error(L, "%s", failure);
}

// Counts `bytes` of the host's own copies (names, queued commands, test objects) against the
// interpreter's memory limit, collecting the script's garbage first when they do not fit; raises
// "`function`: not enough memory" at the script's line when they still do not. Raises with
// longjmp: the caller may hold no C++ object.
void charge(lua_State* L, const char* function, std::size_t bytes) {
  Host& host = host_of(L);
  const auto fits = [&] {
    return host.memory_used <= host.memory_limit && bytes <= host.memory_limit - host.memory_used;
  };
  if (!fits()) lua_gc(L, LUA_GCCOLLECT);
  if (!fits())
    luaL_error(L, "%s: not enough memory (a test may hold at most %I bytes, its queued names and commands included)",
               function, static_cast<lua_Integer>(host.memory_limit));
  host.memory_used += bytes;
}

// Makes room for one more element of a list the host keeps for the script, charging the
// storage the list grows by and `extra` bytes more (the element's own copies).
template <typename T>
void reserve_one(lua_State* L, const char* function, std::vector<T>& list, std::size_t extra) {
  std::size_t capacity = list.capacity();
  std::size_t bytes = extra;
  if (list.size() == capacity) {
    capacity = std::max<std::size_t>(16, capacity * 2);
    bytes += (capacity - list.capacity()) * sizeof(T);
  }
  charge(L, function, bytes);
  list.reserve(capacity);
}

// The bytes a host copy of a script's string takes.
std::size_t copy_bytes(std::size_t length) { return length + 1; }

// The interpreter's allocator, refusing to grow beyond the host's memory limit.
void* allocate(void* ud, void* ptr, std::size_t old_size, std::size_t new_size) {
  Host& host = *static_cast<Host*>(ud);
  const std::size_t old = ptr != nullptr ? old_size : 0;
  if (new_size == 0) {
    std::free(ptr);
    host.memory_used -= old;
    return nullptr;
  }
  if (new_size > old && host.memory_used - old + new_size > host.memory_limit) return nullptr;
  void* moved = std::realloc(ptr, new_size);
  if (moved == nullptr) return nullptr;
  host.memory_used = host.memory_used - old + new_size;
  return moved;
}

// Stops a script that runs past its time.
void time_hook(lua_State* L, lua_Debug*) {
  Host& host = host_of(L);
  if (std::chrono::steady_clock::now() < host.deadline) return;
  luaL_where(L, 0);
  lua_pushfstring(L, "the script ran longer than %d ms and was stopped", static_cast<int>(host.run_limit_ms));
  lua_concat(L, 2);
  lua_error(L);
}

// The seconds of a limit as the messages give them: "20", "0.2".
std::string seconds_text(std::chrono::milliseconds limit) {
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, static_cast<double>(limit.count()) / 1000.0).ptr;
  return std::string(text, end);
}

// The backstop of the time limit: a script that the hook's error cannot stop (it catches the
// error in a loop, runs a finalizer, where hooks are off, or spends its time inside one call into
// the string library) ends the program through the fatal path once the deadline has passed.
// Disarmed when destroyed.
class Watchdog {
 public:
  Watchdog(std::string message, std::chrono::steady_clock::time_point deadline)
      : message_(std::move(message)), deadline_(deadline), thread_([this] { watch(); }) {}
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;
  ~Watchdog() {
    {
      const std::lock_guard lock(mutex_);
      done_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }

  // Moves the deadline on by the host's own time.
  void postpone(std::chrono::steady_clock::duration by) {
    const std::lock_guard lock(mutex_);
    deadline_ += by;
  }

 private:
  void watch() {
    base::thread_name::set("lua watchdog");
    std::unique_lock lock(mutex_);
    while (!done_) {
      if (std::chrono::steady_clock::now() >= deadline_) base::fatal(message_);
      wake_.wait_until(lock, deadline_);
    }
  }

  std::string message_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  std::chrono::steady_clock::time_point deadline_;
  std::thread thread_;
};

// `setmetatable` without finalizers: hooks are off inside a `__gc` metamethod, so the time limit
// could not stop one, and the interpreter runs the last ones when it is closed.
int set_metatable(lua_State* L) {
  if (lua_type(L, 2) == LUA_TTABLE) {
    lua_pushliteral(L, "__gc");
    const bool finalizer = lua_rawget(L, 2) != LUA_TNIL;
    lua_pop(L, 1);
    if (finalizer) return luaL_error(L, "setmetatable: finalizers (`__gc`) are not allowed in test scripts");
  }
  const int args = lua_gettop(L);
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_insert(L, 1);
  lua_call(L, args, LUA_MULTRET);
  return lua_gettop(L);
}

// `load` of text chunks only: compiled chunks could break the interpreter's own checks.
int load_text(lua_State* L) {
  if (lua_gettop(L) < 3) {
    lua_settop(L, 2);
    lua_pushliteral(L, "t");
  } else {
    lua_pushliteral(L, "t");
    lua_replace(L, 3);
  }
  const int args = lua_gettop(L);
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_insert(L, 1);
  lua_call(L, args, LUA_MULTRET);
  return lua_gettop(L);
}

// The part of a box inside a world of `size` cells: [lo, hi) per axis, empty when lo >= hi on
// any axis.
std::pair<glm::ivec3, glm::ivec3> clip_box(const Command::CreateTerrainBox& box, glm::ivec3 size) {
  return {glm::clamp(box.min, glm::ivec3(0), size), glm::clamp(box.max, glm::ivec3(0), size)};
}

std::uint64_t box_cells(const Command::CreateTerrainBox& box, glm::ivec3 size) {
  const auto [lo, hi] = clip_box(box, size);
  if (glm::any(glm::greaterThanEqual(lo, hi))) return 0;
  const glm::ivec3 d = hi - lo;
  return std::uint64_t(d.x) * std::uint64_t(d.y) * std::uint64_t(d.z);
}

// --- The test object's methods -------------------------------------------------------------

Test& check_test(lua_State* L) {
  const auto* handle = static_cast<const TestHandle*>(luaL_checkudata(L, 1, kTestType));
  return host_of(L).tests[handle->index];
}

void check_room(lua_State* L) {
  Host& host = host_of(L);
  if (host.queued >= kMaxCommands)
    luaL_error(L, "a test may queue at most %d commands", static_cast<int>(kMaxCommands));
  ++host.queued;
}

// A position argument: three finite numbers of moderate size, in voxel units.
glm::vec3 check_position(lua_State* L, int first) {
  double v[3];
  for (int i = 0; i < 3; ++i) {
    v[i] = luaL_checknumber(L, first + i);
    if (!std::isfinite(v[i]) || std::abs(v[i]) > kMaxCoordinate)
      luaL_argerror(L, first + i, "a coordinate must be a finite number between -1e6 and 1e6");
  }
  return {static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2])};
}

int box_coordinate(lua_State* L, int arg) {
  const lua_Integer v = luaL_checkinteger(L, arg);
  return static_cast<int>(std::clamp(v, -kMaxBoxCoordinate, kMaxBoxCoordinate));
}

// create_terrain_box(cell, x0, y0, z0, x1, y1, z1) or (x0, y0, z0, x1, y1, z1, cell).
int create_terrain_box(lua_State* L) {
  Test& test = check_test(L);
  int cell_arg = 0, first = 0;
  if (lua_type(L, 2) == LUA_TSTRING) {
    cell_arg = 2;
    first = 3;
  } else if (lua_type(L, 8) == LUA_TSTRING) {
    cell_arg = 8;
    first = 2;
  } else {
    return luaL_error(L,
                      "create_terrain_box: the cell is not string: give one of \"air\", \"concrete\", \"pipe\", "
                      "\"soil\" before or after the six coordinates");
  }
  int c[6];
  for (int i = 0; i < 6; ++i) c[i] = box_coordinate(L, first + i);
  std::size_t length = 0;
  const char* name = lua_tolstring(L, cell_arg, &length);
  const auto cell = cell_from_name(std::string_view(name, length));
  if (!cell)
    return luaL_error(L, "create_terrain_box: unknown cell \"%s\": the cells are \"air\", \"concrete\", \"pipe\" "
                         "and \"soil\"",
                      Shown(std::string_view(name, length)).c_str());
  const Command::CreateTerrainBox box{*cell, {c[0], c[1], c[2]}, {c[3], c[4], c[5]}};
  Host& host = host_of(L);
  const std::uint64_t cells = box_cells(box, host.world_size);
  if (cells > kMaxBoxCells - host.box_cells)
    return luaL_error(L, "create_terrain_box: the test's terrain boxes would set more than %I cells in all (64 "
                         "times the largest world)",
                      static_cast<lua_Integer>(kMaxBoxCells));
  check_room(L);
  reserve_one(L, "create_terrain_box", test.commands, 0);
  host.box_cells += cells;
  test.commands.push_back({box});
  return 0;
}

// A string argument.
std::string_view check_string(lua_State* L, int arg) {
  std::size_t length = 0;
  const char* text = luaL_checklstring(L, arg, &length);
  return {text, length};
}

// A plant's position, in voxels, inside the world's reach (the world's box widened by the
// garden's reach margin): a save holds no organ beyond it, so a plant sown there could never be
// saved, and its growth would know no bound.
void check_in_reach(lua_State* L, const glm::vec3& position) {
  const glm::ivec3 size = host_of(L).world_size;
  const libvirid::garden::ReachBox reach(size);
  const glm::vec3 world = position * base::types::kVoxelSize;  // as the plant is sown
  for (int a = 0; a < 3; ++a)
    if (!(world[a] >= reach.lo[a] && world[a] <= reach.hi[a]))
      luaL_error(L,
                 "create_plant: the position (%f, %f, %f) lies outside the world's reach: %c must be between %d and "
                 "%d voxels (the world's %d and %d more on each side)",
                 static_cast<double>(position.x), static_cast<double>(position.y), static_cast<double>(position.z),
                 "xyz"[a], -libvirid::garden::kReachMargin, size[a] + libvirid::garden::kReachMargin, size[a],
                 libvirid::garden::kReachMargin);
}

// create_object and create_plant (x, y, z, name): queued as they are (an unknown species is
// skipped when the plants are sown); a plant outside the world's reach is refused.
template <typename Queued>
int queue_named(lua_State* L) {
  Test& test = check_test(L);
  const glm::vec3 position = check_position(L, 2);
  if constexpr (std::is_same_v<Queued, Command::CreatePlant>) check_in_reach(L, position);
  const std::string_view name = check_string(L, 5);
  check_room(L);
  reserve_one(L, std::is_same_v<Queued, Command::CreatePlant> ? "create_plant" : "create_object", test.commands,
              copy_bytes(name.size()));
  test.commands.push_back({Queued{position, std::string(name)}});
  return 0;
}

int create_item(lua_State* L) {
  Test& test = check_test(L);
  const glm::vec3 position = check_position(L, 2);
  const std::string_view kind = check_string(L, 5);
  const Names& names = *host_of(L).names;
  if (!names.items.contains(kind))
    return luaL_error(L, "create_item: unknown item kind \"%s\" (the kinds are %s)", Shown(kind).c_str(),
                      names.item_list.c_str());
  check_room(L);
  reserve_one(L, "create_item", test.commands, copy_bytes(kind.size()));
  test.commands.push_back({Command::CreateItem{position, std::string(kind)}});
  return 0;
}

int add_hotbar(lua_State* L) {
  Test& test = check_test(L);
  const lua_Integer slot = luaL_checkinteger(L, 2);
  const std::string_view kind = check_string(L, 3);
  const std::string_view name = check_string(L, 4);
  if (slot < 0 || slot >= static_cast<lua_Integer>(system::player::hotbar::kSlots))
    return luaL_error(L, "add_hotbar: slot %I is not a hotbar slot (0 to %d)", slot,
                      static_cast<int>(system::player::hotbar::kSlots) - 1);
  const Names& names = *host_of(L).names;
  if (kind == "Seed") {
    if (!names.find_species(name))
      return luaL_error(L, "add_hotbar: no plant species is named \"%s\" (the species are %s)", Shown(name).c_str(),
                        names.species_list.c_str());
  } else if (kind == "Build") {
    if (!names.recipes.contains(name))
      return luaL_error(L, "add_hotbar: no recipe is named \"%s\" (the recipes are %s)", Shown(name).c_str(),
                        names.recipe_list.c_str());
  } else if (kind == "Spell") {
    if (!names.spells.contains(name))
      return luaL_error(L, "add_hotbar: no spell is named \"%s\" (the spells are %s)", Shown(name).c_str(),
                        names.spell_list.c_str());
  } else {
    return luaL_error(L, "add_hotbar: invalid action type \"%s\": give \"Seed\", \"Build\" or \"Spell\"",
                      Shown(kind).c_str());
  }
  check_room(L);
  reserve_one(L, "add_hotbar", test.commands, copy_bytes(kind.size()) + copy_bytes(name.size()));
  test.commands.push_back({Command::AddHotbar{static_cast<int>(slot), std::string(kind), std::string(name)}});
  return 0;
}

// create_test(...): a new test object with an empty queue; its arguments are ignored.
int create_test(lua_State* L) {
  Host& host = host_of(L);
  check_room(L);
  reserve_one(L, "create_test", host.tests, 0);
  auto* handle = static_cast<TestHandle*>(lua_newuserdatauv(L, sizeof(TestHandle), 0));
  handle->index = host.tests.size();
  luaL_setmetatable(L, kTestType);
  host.tests.emplace_back();
  return 1;
}

// print(...): one info line in the log, the arguments as Lua's print writes them (tostring,
// separated by tabs), escaped and shortened like an error text, instead of raw bytes on the
// program's standard output.
int print_to_log(lua_State* L) {
  const int count = lua_gettop(L);
  lua_pushliteral(L, "");
  for (int i = 1; i <= count; ++i) {  // joined as it goes, so any number of arguments fits the stack
    if (i > 1) {
      lua_pushliteral(L, "\t");
      lua_concat(L, 2);
    }
    luaL_tolstring(L, i, nullptr);
    lua_concat(L, 2);
  }
  std::size_t length = 0;
  const char* text = lua_tolstring(L, -1, &length);
  // Nothing below raises a Lua error, so the C++ objects are gone before the interpreter unwinds.
  const base::unicode::ShortText<kMaxErrorText, Quotes::Kept> shown(std::string_view(text, length));
  log().info("print: {}", shown.view());
  return 0;
}

// --- Protected steps ---------------------------------------------------------------------

// The libraries a test may use: base (without its file loaders, `load` for text only, `print`
// into the log),
// coroutine, table, string, math and utf8; and the test object's type.
int open_libraries(lua_State* L) {
  static const luaL_Reg kLibraries[] = {
      {LUA_GNAME, luaopen_base},        {LUA_COLIBNAME, luaopen_coroutine}, {LUA_TABLIBNAME, luaopen_table},
      {LUA_STRLIBNAME, luaopen_string}, {LUA_MATHLIBNAME, luaopen_math},    {LUA_UTF8LIBNAME, luaopen_utf8},
  };
  for (const luaL_Reg& library : kLibraries) {
    luaL_requiref(L, library.name, library.func, 1);
    lua_pop(L, 1);
  }
  lua_pushcfunction(L, guarded<print_to_log>);
  lua_setglobal(L, "print");
  lua_pushnil(L);
  lua_setglobal(L, "dofile");
  lua_pushnil(L);
  lua_setglobal(L, "loadfile");
  lua_getglobal(L, "load");
  lua_pushcclosure(L, load_text, 1);
  lua_setglobal(L, "load");
  lua_getglobal(L, "setmetatable");
  lua_pushcclosure(L, set_metatable, 1);
  lua_setglobal(L, "setmetatable");

  static const luaL_Reg kMethods[] = {
      {"create_terrain_box", guarded<create_terrain_box>},
      {"create_object", guarded<queue_named<Command::CreateObject>>},
      {"create_item", guarded<create_item>},
      {"create_plant", guarded<queue_named<Command::CreatePlant>>},
      {"add_hotbar", guarded<add_hotbar>},
      {nullptr, nullptr},
  };
  luaL_newmetatable(L, kTestType);
  luaL_newlib(L, kMethods);
  lua_setfield(L, -2, "__index");
  lua_pushstring(L, kTestType);  // getmetatable() gives this, so scripts cannot change the type
  lua_setfield(L, -2, "__metatable");
  lua_pop(L, 1);
  return 0;
}

struct ChunkRun {
  const char* text;
  std::size_t length;
  const char* chunk_name;
};

int run_chunk(lua_State* L) {
  const auto& run = *static_cast<const ChunkRun*>(lua_touserdata(L, 1));
  if (luaL_loadbufferx(L, run.text, run.length, run.chunk_name, "t") != LUA_OK) return lua_error(L);
  lua_call(L, 0, 0);
  return 0;
}

// The world the script asks for: `voxels`, else the `size` table.
struct WorldRequest {
  std::optional<std::string> voxels;
  long long size[3] = {0, 0, 0};
};

int read_world(lua_State* L) {
  auto& out = *static_cast<WorldRequest*>(lua_touserdata(L, 1));
  lua_getglobal(L, "voxels");
  if (lua_type(L, -1) == LUA_TSTRING) {
    std::size_t length = 0;
    const char* text = lua_tolstring(L, -1, &length);
    charge(L, "`voxels`", copy_bytes(length));
    out.voxels.emplace(text, length);
    return 0;
  }
  if (!lua_isnil(L, -1))
    return luaL_error(L, "`voxels` must be a string, the path of a .vox file, not a %s", luaL_typename(L, -1));
  lua_getglobal(L, "size");
  if (!lua_istable(L, -1))
    return luaL_error(L, "the script sets neither `voxels` nor a `size` table such as {x = 64, y = 64, z = 64} "
                         "(`size` is %s)",
                      luaL_typename(L, -1));
  const char* axes[3] = {"x", "y", "z"};
  for (int i = 0; i < 3; ++i) {
    lua_getfield(L, -1, axes[i]);
    int is_integer = 0;
    const lua_Integer v = lua_tointegerx(L, -1, &is_integer);
    if (!is_integer || v < 0)
      return luaL_error(L, "`size.%s` must be a non-negative integer, not %s", axes[i],
                        is_integer                           ? "a negative number"
                        : lua_type(L, -1) == LUA_TNUMBER ? "a number with a fraction"
                                                             : luaL_typename(L, -1));
    out.size[i] = static_cast<long long>(v);
    lua_pop(L, 1);
  }
  return 0;
}

int define_create_test(lua_State* L) {
  lua_pushcfunction(L, guarded<create_test>);
  lua_setglobal(L, "create_test");
  return 0;
}

struct InitResult {
  std::optional<std::size_t> test;  // the queue of the returned test object
  int line_defined = -1;
  const char* got = "nothing";  // a type name, static text from the interpreter
};

int call_init(lua_State* L) {
  auto& out = *static_cast<InitResult*>(lua_touserdata(L, 1));
  lua_getglobal(L, "init");
  if (!lua_isfunction(L, -1))
    return luaL_error(L, "the script defines no function `init` (`init` is %s)", luaL_typename(L, -1));
  lua_Debug info;
  lua_pushvalue(L, -1);
  lua_getinfo(L, ">S", &info);
  out.line_defined = info.linedefined;
  const int base = lua_gettop(L) - 1;
  lua_call(L, 0, LUA_MULTRET);
  if (lua_gettop(L) == base) return 0;  // no result
  const int first = base + 1;
  if (const auto* handle = static_cast<const TestHandle*>(luaL_testudata(L, first, kTestType)))
    out.test = handle->index;
  else
    out.got = luaL_typename(L, first);
  return 0;
}

// The text of the error value on top of the stack, shortened when long.
std::string error_text(lua_State* L) {
  if (lua_type(L, -1) == LUA_TSTRING) {
    std::size_t length = 0;
    const char* text = lua_tolstring(L, -1, &length);
    // The script's own error values and Lua's messages quote the script's text: escaped too.
    return std::string(base::unicode::ShortText<kMaxErrorText, Quotes::Kept>(std::string_view(text, length)).view());
  }
  if (lua_type(L, -1) == LUA_TNUMBER) return std::to_string(lua_tonumber(L, -1));
  return std::string("an error value of type ") + luaL_typename(L, -1);
}

struct StateCloser {
  void operator()(lua_State* L) const { lua_close(L); }
};
using State = std::unique_ptr<lua_State, StateCloser>;

// Runs `step` protected; the error's text on failure.
std::expected<void, std::string> protected_call(lua_State* L, lua_CFunction step, void* data) {
  lua_settop(L, 0);
  lua_pushcfunction(L, step);
  lua_pushlightuserdata(L, data);
  if (lua_pcall(L, 1, 0, 0) == LUA_OK) return {};
  std::string text = error_text(L);
  lua_settop(L, 0);
  return std::unexpected(std::move(text));
}

// The whole queue the script made: the commands of the test object `init` returned.
struct ScriptResult {
  base::Array3<TerrainCell> cells;  // the world before the boxes
  std::vector<Command> commands;
};

// An error of the script: its text, starting with the script's name unless Lua put the
// script's name and line in front already.
std::string script_error(std::string_view script, std::string_view text) {
  if (text.starts_with(script) && text.size() > script.size() && text[script.size()] == ':') return std::string(text);
  return std::string(script) + ": " + std::string(text);
}

// Runs the script and its `init` in a new interpreter, closed before returning. `make_names`
// is called once the world is known, before `init` runs.
template <typename MakeNames>
std::expected<ScriptResult, std::string> run_interpreter(std::string_view script, std::string_view source,
                                                         const detail::Setup& setup, MakeNames&& make_names,
                                                         std::optional<Names>& names) {
  Host host;
  host.memory_limit = setup.memory_limit;
  host.run_limit_ms = setup.run_limit.count();
  host.deadline = std::chrono::steady_clock::now() + setup.run_limit;
  // Declared before the interpreter, so it still watches while the interpreter is closed.
  Watchdog watchdog("the test script " + std::filesystem::path(script).stem().string() + " ran past " +
                        seconds_text(setup.run_limit) + " s",
                    host.deadline + setup.watchdog_grace);
  State state(lua_newstate(allocate, &host));
  if (!state) return std::unexpected(script_error(script, "Unable to create Lua state."));
  lua_State* L = state.get();
  *static_cast<Host**>(lua_getextraspace(L)) = &host;
  lua_sethook(L, time_hook, LUA_MASKCOUNT, kHookInterval);

  const auto fail = [&](const std::string& text) { return std::unexpected(script_error(script, text)); };
  if (auto ok = protected_call(L, open_libraries, nullptr); !ok) return fail(ok.error());
  const std::string chunk_name = "@" + std::string(script);
  ChunkRun run{source.data(), source.size(), chunk_name.c_str()};
  if (auto ok = protected_call(L, run_chunk, &run); !ok) return fail(ok.error());

  ScriptResult result;
  WorldRequest world;
  if (auto ok = protected_call(L, guarded<read_world>, &world); !ok) return fail(ok.error());
  if (!world.voxels) {
    const long long* s = world.size;
    const std::string size = std::to_string(s[0]) + " x " + std::to_string(s[1]) + " x " + std::to_string(s[2]);
    if (s[0] % 16 != 0 || s[2] % 16 != 0)
      return fail("the world size " + size + " is refused: x and z must be multiples of 16");
    if (std::min({s[0], s[1], s[2]}) == 0) return fail("the world size " + size + " is empty");
    if (std::max({s[0], s[1], s[2]}) > kMaxSide || s[0] * s[1] * s[2] > kMaxCells)
      return fail("the world size " + size + " is too large: at most 512 along each axis and " +
                  std::string(kMaxCellsText));
    result.cells = base::Array3<TerrainCell>(
        {static_cast<std::size_t>(s[0]), static_cast<std::size_t>(s[1]), static_cast<std::size_t>(s[2])},
        TerrainCell::Air);
  } else {
    if (auto ok = check_voxels_path(*world.voxels); !ok) return fail(ok.error());
    auto loaded = vox_converter::load_world(*world.voxels);
    // The reader's errors name the path as the script gave it.
    if (!loaded) return fail(base::unicode::shown(loaded.error(), Quotes::Kept));
    if (static_cast<long long>(loaded->size()) > kMaxCells)
      return fail(std::string(Shown(*world.voxels).view()) + ": the world of " + std::to_string(loaded->nx()) + " x " +
                  std::to_string(loaded->ny()) + " x " + std::to_string(loaded->nz()) +
                  " cells is too large for a test: at most " + std::string(kMaxCellsText));
    result.cells = std::move(*loaded);
  }
  host.world_size = glm::ivec3(static_cast<int>(result.cells.nx()), static_cast<int>(result.cells.ny()),
                               static_cast<int>(result.cells.nz()));

  // Reading the tables is the host's time, not the script's.
  const auto tables_start = std::chrono::steady_clock::now();
  names.emplace(make_names());
  host.names = &*names;
  const auto tables_time = std::chrono::steady_clock::now() - tables_start;
  host.deadline += tables_time;
  watchdog.postpone(tables_time);
  if (auto ok = protected_call(L, define_create_test, nullptr); !ok) return fail(ok.error());
  InitResult init;
  if (auto ok = protected_call(L, call_init, &init); !ok) return fail(ok.error());
  if (!init.test) {
    // The error points at the line where `init` is defined.
    const std::string where = std::string(script) +
                              (init.line_defined > 0 ? ":" + std::to_string(init.line_defined) + ": " : ": ");
    return std::unexpected(where + "`init` must return a test object made by create_test(), but its first result is " +
                           init.got);
  }
  result.commands = std::move(host.tests[*init.test].commands);
  state.reset();
  return result;
}

// Sets the cells of a box, clipped to the grid.
void fill_box(base::Array3<TerrainCell>& cells, const Command::CreateTerrainBox& box) {
  const glm::ivec3 size(static_cast<int>(cells.nx()), static_cast<int>(cells.ny()), static_cast<int>(cells.nz()));
  const auto [lo, hi] = clip_box(box, size);
  for (int x = lo.x; x < hi.x; ++x)
    for (int y = lo.y; y < hi.y; ++y)
      for (int z = lo.z; z < hi.z; ++z)
        cells(static_cast<std::size_t>(x), static_cast<std::size_t>(y), static_cast<std::size_t>(z)) = box.cell;
}

// Takes in the plant worker's start messages (its species, moss and meshes, ending with the
// picking data), waiting at most `limit`, so that every run starts from the same garden.
std::expected<void, std::string> await_worker_start(Game& game, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = until - std::chrono::steady_clock::now();
    auto message = game.data_rx.recv_timeout(std::max(left, std::chrono::steady_clock::duration::zero()));
    if (!message) {
      if (message.error() == base::RecvError::Disconnected)
        return std::unexpected(std::string("the plant worker stopped before it started"));
      return std::unexpected("the plant worker did not start within " + std::to_string(limit.count()) + " ms");
    }
    const bool last = std::holds_alternative<update_loop::DrawData::PickingData>(message->value);
    game::detail::handle_data(game, std::move(*message));
    if (last) return {};
  }
}

// Carries out the commands that act on the built game, in queue order.
std::expected<void, std::string> apply_to_game(Game& game, const Names& names, const std::vector<Command>& commands) {
  for (const Command& command : commands) {
    if (const auto* item = std::get_if<Command::CreateItem>(&command.value)) {
      items::create_with_transform(game, glm::translate(glm::mat4(1.0f), item->position * base::types::kVoxelSize),
                                   item->name);
    } else if (const auto* plant = std::get_if<Command::CreatePlant>(&command.value)) {
      const auto species = names.find_species(plant->name);
      if (!species) {
        log().error("Species {} not found", Shown(plant->name).view());
        continue;
      }
      if (!game.ask_worker(update_loop::Command::PlantSeed{*species, plant->position * base::types::kVoxelSize}))
        return std::unexpected(std::string("the plant worker is gone"));
    } else if (const auto* entry = std::get_if<Command::AddHotbar>(&command.value)) {
      std::shared_ptr<system::player::action::Action> action;
      if (entry->kind == "Seed")
        action = std::make_shared<items::seeds::SeedAction>(entry->name, *names.find_species(entry->name));
      else if (entry->kind == "Build")
        action = std::make_shared<items::building::BuildingAction>(entry->name);
      else
        action = std::make_shared<spells::SpellAction>(entry->name);
      auto* hotbar = game.world.get<system::player::hotbar::Hotbar>(game.cache.player);
      if (hotbar == nullptr) return std::unexpected(std::string("the player has no hotbar"));
      hotbar->items.at(static_cast<std::size_t>(entry->slot)) = std::move(action);
    }
  }
  return {};
}

}  // namespace

std::optional<TerrainCell> cell_from_name(std::string_view name) {
  if (name == "air") return TerrainCell::Air;
  if (name == "concrete") return TerrainCell::Concrete;
  if (name == "pipe") return TerrainCell::Metal;
  if (name == "soil") return TerrainCell::Soil;
  return std::nullopt;
}

std::expected<void, std::string> check_test_name(std::string_view name) {
  const auto refuse = [&](std::string_view why) {
    return std::unexpected("\"" + std::string(Shown(name).view()) + "\" is not a test name: " + std::string(why));
  };
  if (name.empty()) return std::unexpected(std::string("a test name must not be empty"));
  if (name == "." || name == "..") return refuse("it must name a file inside tests/");
  if (name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos)
    return refuse("a test name is one file name inside tests/, without separators");
  // The name is echoed in the log and in every error of its script.
  if (base::unicode::invalid_utf8_offset(name)) return refuse("it is not UTF-8 text");
  if (base::unicode::holds_control_or_bidi_control(name))
    return refuse("it holds a control character or a direction control (such as escape, a line break or a "
                  "right-to-left override)");
  return {};
}

std::expected<void, std::string> check_voxels_path(std::string_view path) {
  const auto refuse = [&](std::string_view why) {
    return std::unexpected("`voxels` \"" + std::string(Shown(path).view()) + "\" is refused: " + std::string(why));
  };
  if (path.empty()) return refuse("it is empty");
  if (path.size() > kMaxVoxelsPath) return refuse("it is longer than 4095 bytes, the longest path the system opens");
  if (path.find('\0') != std::string_view::npos) return refuse("it holds a NUL character");
  if (path.find('\\') != std::string_view::npos) return refuse("backslashes are not allowed");
  if (path.front() == '/') return refuse("it must be a path inside the working folder, not an absolute path");
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    if (path.substr(start, end - start) == "..") return refuse("it must stay inside the working folder (no \"..\")");
    start = end + 1;
  }
  return {};
}

namespace detail {

std::expected<std::unique_ptr<Game>, std::string> run_script(std::string_view script_name, std::string_view source,
                                                             render::RenderSender render_tx, float fov,
                                                             bool debug_mode, const Setup& setup) {
  libvirid::params::SpeciesTable species;
  libvirid::moss::MossTable moss;
  std::optional<Names> names;
  auto script = run_interpreter(script_name, source, setup, [&] {
    species = setup.species ? *setup.species : libvirid::utility::read_species();
    moss = setup.moss ? *setup.moss : libvirid::utility::read_moss_species();
    return make_names(species, moss, debug_mode);
  }, names);
  if (!script) return std::unexpected(std::move(script.error()));

  base::Array3<TerrainCell> cells = std::move(script->cells);
  // The boxes are part of the world the game is built from, so its water columns, the
  // player's start and the renderer's copy of the cells all see them.
  for (const Command& command : script->commands)
    if (const auto* box = std::get_if<Command::CreateTerrainBox>(&command.value)) fill_box(cells, *box);

  NewGameParts parts =
      NewGameParts::create(NewGameInput{std::move(cells), {18, 75, 18}}, std::move(species), std::move(moss));
  if (auto fits = terrain_capacity::check_world(parts.terrain_data.material, setup.terrain_room); !fits)
    return std::unexpected(script_error(script_name, fits.error()));
  std::unique_ptr<Game> game =
      setup.start_worker
          ? Game::create(std::move(parts), std::move(render_tx), "test", fov, debug_mode, setup.start_worker)
          : Game::create(std::move(parts), std::move(render_tx), "test", fov, debug_mode);
  if (auto ok = await_worker_start(*game, setup.worker_wait); !ok)
    return std::unexpected(script_error(script_name, ok.error()));
  game->terrain_room = setup.terrain_room;
  if (auto ok = apply_to_game(*game, *names, script->commands); !ok)
    return std::unexpected(script_error(script_name, ok.error()));
  game->update_registry.update_all();
  return game;
}

}  // namespace detail

// The largest test script read.
constexpr std::uint64_t kScriptFileLimit = std::uint64_t{16} << 20;

std::expected<std::unique_ptr<Game>, std::string> run_test(std::string_view name, render::RenderSender render_tx,
                                                           float fov, bool debug_mode,
                                                           const terrain_capacity::Bytes& terrain_room) {
  if (auto ok = check_test_name(name); !ok) return std::unexpected(std::move(ok.error()));
  const std::string path = "tests/" + std::string(name) + ".lua";
  auto text = base::read_file(path, kScriptFileLimit);
  if (!text) return std::unexpected(path + ": cannot read the test script: " + text.error().message);
  log().info("Running the test {}", path);
  detail::Setup setup;
  setup.terrain_room = terrain_room;
  return detail::run_script(path, *text, std::move(render_tx), fov, debug_mode, setup);
}

std::uint64_t step_days(Game& game, render::RenderReceiver& render_rx, std::uint64_t days,
                        std::chrono::seconds limit, int frames_per_day) {
  const std::uint64_t from = game.current_day;
  const auto until = std::chrono::steady_clock::now() + limit;
  // The frames wait for the worker rather than run while it works: how many frames a day spans
  // would otherwise follow the machine's speed, and the world each day starts from with it.
  const auto await_worker = [&] {
    while (!game.worker_ready && !game.worker.stopping() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      game.handle_data_rx();
    }
    return game.worker_ready;
  };
  const auto frame = [&](bool run_simulation) {
    player_input::PlayerInput input;
    input.run_simulation = run_simulation;
    game.frame(input);
    while (render_rx.try_recv()) {
    }
  };
  if (!await_worker()) return 0;
  while (game.current_day < from + days && std::chrono::steady_clock::now() < until) {
    frame(true);
    if (!await_worker()) break;
    for (int i = 1; i < frames_per_day; ++i) frame(false);
  }
  return game.current_day - from;
}

}  // namespace game::lua_tests
