// game/save_load/saveload/save_data.hpp
// A save as read from its folder, and the writing of both files of a save: the resources record
// into "resources.cbor" and the entity rows text into "data". Reading finds the folder (or the
// old one kept aside by an interrupted save), checks the record and that the rows are UTF-8 text;
// the rows are read into entities by the loading step. Used on the thread that saves or loads.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "game/save_load/save_files.hpp"
#include "game/save_load/saveload/resources.hpp"

namespace game::save_load::saveload {

struct SaveData {
  Resources resources;
  std::string data;  // the entity rows text

  // Reads both files of a save. Every error names the file: "file <path>: " and the cause (a
  // missing file, a malformed or trailing CBOR item with its offset, a species or material the
  // game cannot use, entity rows that are not UTF-8 text).
  static std::expected<SaveData, std::string> load_from_file(SaveFilePaths paths);
  // The same, reading the two files side by side: `rows` is handed the checked rows text on
  // another thread while the resources file is decoded (it is called only when that text could
  // be read and is UTF-8). The errors are those of load_from_file, in its order.
  static std::expected<SaveData, std::string> load_from_file(SaveFilePaths paths,
                                                             const std::function<void(std::string_view)>& rows);
};

// Writes the two files of a save through their open handles (inside the save step's work
// folder; errors name them as files of the save's `folder`): the record, then the rows. `fault` may fail the WriteResources and
// WriteData steps for tests. The first error, naming the file.
std::expected<void, std::string> write_save_files(SaveFileHandles& files, const std::filesystem::path& folder,
                                                  const Resources& resources, std::string_view rows,
                                                  const SaveFault& fault = {});

}  // namespace game::save_load::saveload
