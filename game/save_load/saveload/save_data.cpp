#include "game/save_load/saveload/save_data.hpp"

#include <optional>
#include <system_error>
#include <utility>

#include <tbb/task_group.h>

#include "base/files.hpp"
#include "base/unicode.hpp"

namespace game::save_load::saveload {

namespace {

std::string file_error(const std::filesystem::path& path, const std::string& why) {
  return "file " + path.string() + ": " + why;
}

}  // namespace

std::expected<SaveData, std::string> SaveData::load_from_file(SaveFilePaths paths) {
  return load_from_file(std::move(paths), [](std::string_view) {});
}

std::expected<SaveData, std::string> SaveData::load_from_file(SaveFilePaths paths,
                                                              const std::function<void(std::string_view)>& rows) {
  // A save interrupted half-way through the fallback rename left only the old folder, aside.
  const std::filesystem::path folder = paths.resources.parent_path();
  if (const auto found = find_save_folder(folder); found && *found != folder) {
    paths.resources = *found / kResourcesFile;
    paths.data = *found / kDataFile;
  }
  // The two files share nothing until both are read; the first error in the order of reading
  // them one after the other is the one reported. The resources are decoded on this thread (the
  // large grids come from its own heap); the rows go to another thread when one is free, else
  // this one reads them afterwards.
  std::expected<std::string, base::FileError> text;
  std::optional<std::size_t> bad_text;
  tbb::task_group rows_task;
  rows_task.run([&] {
    text = base::read_file(paths.data, kDataFileLimit);
    if (text) bad_text = base::unicode::invalid_utf8_offset(*text);
    if (text && !bad_text) rows(*text);
  });
  std::expected<Resources, std::string> resources = read_resources(paths.resources);
  std::optional<std::string> resources_fault;
  if (resources) resources_fault = resources->check_stored();
  rows_task.wait();
  if (!resources) return std::unexpected(resources.error());
  if (resources_fault) return std::unexpected(file_error(paths.resources, *resources_fault));
  if (!text) return std::unexpected(file_error(paths.data, text.error().message));
  if (bad_text)
    return std::unexpected(file_error(paths.data, "not UTF-8 text (at byte " + std::to_string(*bad_text) + ")"));
  return SaveData{std::move(*resources), std::move(*text)};
}

std::expected<void, std::string> write_save_files(SaveFileHandles& files, const std::filesystem::path& folder,
                                                  const Resources& resources, std::string_view rows,
                                                  const SaveFault& fault) {
  const auto step = [&](SaveStep s) { return fault ? fault(s) : std::error_code{}; };
  const std::filesystem::path resources_path = folder / kResourcesFile;
  const std::filesystem::path data_path = folder / kDataFile;
  if (const std::error_code e = step(SaveStep::WriteResources)) return std::unexpected(file_error(resources_path, e.message()));
  if (auto written = write_resources(files.resources.fd(), resources_path, resources); !written)
    return std::unexpected(written.error());
  if (std::error_code e = step(SaveStep::WriteData); e || (e = files.data.write_all(rows)))
    return std::unexpected(file_error(data_path, e.message()));
  return {};
}

}  // namespace game::save_load::saveload
