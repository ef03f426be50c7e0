// game/resource_store.hpp
// A store of named resources of one kind read from a data folder (physics shapes from
// data/shapes): each file found is loaded once, under its file name without the last extension,
// and kept with that name under an index of the kind's own type. Entries are never removed, so
// indices count up from 0 in load order; users find resources by name.
// Built and used on the game thread.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/fatal.hpp"
#include "base/files.hpp"
#include "base/log.hpp"

namespace game::resource_store {

namespace detail {
template <typename T>
struct IsExpected : std::false_type {};
template <typename T, typename E>
struct IsExpected<std::expected<T, E>> : std::true_type {};
}  // namespace detail

// A resource kind: `R::Index` is the index type of its store (a record of one `value`), and
// `R::load(name, path)` reads the resource from the file at `path` or returns an error value that
// fmt can format with its context.
template <typename R>
concept Resource = requires(std::string_view name, const std::filesystem::path& path, std::uint64_t i) {
  { typename R::Index{i} };
  { R::load(name, path) };
  requires detail::IsExpected<decltype(R::load(name, path))>::value;
  requires std::same_as<typename decltype(R::load(name, path))::value_type, R>;
  requires fmt::is_formattable<typename decltype(R::load(name, path))::error_type>::value;
};

template <Resource R>
class ResourceStore {
 public:
  using Index = typename R::Index;
  using LoadError = typename decltype(R::load(std::declval<std::string_view>(),
                                              std::declval<const std::filesystem::path&>()))::error_type;

  struct Entry {
    std::string name;
    R resource;
  };

  ResourceStore() = default;

  // Loads every file under `folder` and its sub-folders (see load_file), in the order of
  // base::visit_dirs: sorted by file name, so the indices are the same on every machine. A
  // folder that cannot be walked is fatal: the game's data is missing.
  explicit ResourceStore(const std::filesystem::path& folder) {
    auto walked = base::visit_dirs(folder, [&](const std::filesystem::path& path) { load_file(path); });
    if (!walked) base::fatal(fmt::format("Cannot read the data folder {}", walked.error().to_string()));
  }

  // Loads every file under `folder` as the constructor does, but a folder that cannot be walked
  // or a file that fails to load is an error naming it ("data/shapes/pump.ron: " and why): the
  // check of the game's data at start, where a broken file is to stop the program, not be left out.
  static std::expected<ResourceStore, std::string> load_strictly(const std::filesystem::path& folder) {
    ResourceStore store;
    std::optional<std::string> failure;
    auto walked = base::visit_dirs(folder, [&](const std::filesystem::path& path) {
      if (failure) return;  // the walk goes on; nothing after the first failure is read
      auto loaded = store.try_load_file(path);
      if (!loaded) failure = fmt::format("{}: {}", path.string(), loaded.error());
    });
    if (failure) return std::unexpected(std::move(*failure));
    if (!walked) return std::unexpected(fmt::format("Cannot read the data folder {}", walked.error().to_string()));
    return store;
  }

  // Loads one file found in the data folder: logs "Loading " and the path at debug level, reads
  // the resource from that very file and keeps it under its name. A file that fails to load is
  // logged at error level ("Failed to load " name ":" error) and left out.
  void load_file(const std::filesystem::path& path) {
    auto loaded = try_load_file(path);
    if (!loaded)
      base::log::get("game::resource_store").error("Failed to load {}:{}", path.stem().string(), loaded.error());
  }

  // The first entry, in index order, whose name equals `name` byte for byte.
  std::optional<std::pair<Index, const R*>> find(std::string_view name) const {
    for (std::size_t i = 0; i < entries_.size(); ++i)
      if (entries_[i].name == name) return std::pair{Index{std::uint64_t{i}}, &entries_[i].resource};
    return std::nullopt;
  }

  const std::vector<Entry>& entries() const { return entries_; }

 private:
  // load_file without the error's log record: the error is returned instead.
  std::expected<void, LoadError> try_load_file(const std::filesystem::path& path) {
    base::check(path.has_filename(), "a resource path without a file name");
    std::string name = path.stem().string();
    base::log::get("game::resource_store").debug("Loading {}", path.string());
    auto loaded = R::load(name, path);
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    entries_.push_back(Entry{std::move(name), std::move(*loaded)});
    return {};
  }

  std::vector<Entry> entries_;
};

}  // namespace game::resource_store
