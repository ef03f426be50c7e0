-- The memory benchmark's plain: a flat plain over the whole 128 x 128 x 128 world, concrete with
-- four voxels of soil on top (as deep as the generated world's ground holds soil), its top at
-- y = 32, sown with 1,000 plants of the six species on a 40 x 25 grid. Read by
-- bench/memory_bench.sh, which copies it into a test folder of its own.
--
-- Soil over the whole depth would not draw: every soil voxel carries its top tile, and 31 layers
-- of them need more than the renderer's 400,000,000-byte index buffer, which stops the game.
size = {x = 128, y = 128, z = 128}

local species = {"acetonia", "axemint", "boo", "fan", "oek", "waterfruit"}

function init()
  local test = create_test()
  test:create_terrain_box("concrete", 0, 0, 0, 128, 28, 128)
  test:create_terrain_box("soil", 0, 28, 0, 128, 32, 128)
  local n = 0
  for i = 0, 39 do
    for k = 0, 24 do
      test:create_plant(4.5 + i * 3, 32, 4.5 + k * 4.75, species[n % #species + 1])
      n = n + 1
    end
  end
  return test
end
