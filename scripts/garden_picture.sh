#!/bin/sh
# Takes the pictures of a grown garden with the program's own game and renderer under Xvfb: the
# README's picture (docs/garden.png, 1280 x 720) and the golden image of the grown garden's
# picture test (app/test/data/grown_garden.png, 256 x 144). Run from the repository's root after
# building the garden_picture target; the build folder defaults to build/release.
#
#   scripts/garden_picture.sh [BUILD_FOLDER]
set -eu
build=${1:-build/release}
[ -x "$build/garden_picture" ] || { echo "no $build/garden_picture: build the garden_picture target first" >&2; exit 1; }
mkdir -p app/test/data
xvfb-run -a "$build/garden_picture" docs/garden.png 30 1280 720
xvfb-run -a "$build/garden_picture" app/test/data/grown_garden.png 30 256 144
echo "wrote docs/garden.png and app/test/data/grown_garden.png"
