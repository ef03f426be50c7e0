// game/data_files.hpp
// The data files a game reads while it is being played (the species and moss, the shapes of the
// placeable objects, the models the renderer loads for a game, the terrain's tiles and the
// plants' leaf and flower models), read all at once at start: a file that is missing or broken
// stops the program before any play, named, instead of ending a game at the moment it is first
// needed. Paths are relative to the working directory. Main thread, once, at start.
#pragma once

#include <expected>
#include <string>

namespace game::data_files {

// Reads every data file a game needs. The first problem found, naming the file ("data/shapes/
// anchor.ron is missing: ..."), or nothing when all of them read.
std::expected<void, std::string> check();

}  // namespace game::data_files
