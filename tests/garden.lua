-- A garden bed sown with every plant species, for growing: run the simulation (or step days)
-- and the plants come up. The seeds of each species are on the hotbar for sowing more, and a
-- seed of each lies where the player lands.
size = {x = 64, y = 48, z = 64}

local species = {"acetonia", "axemint", "boo", "fan", "oek", "waterfruit"}

function init()
  local test = create_test()
  -- A soil plain whose surface (y = 21) stands just above the sea's level of 20.
  test:create_terrain_box("soil", 0, 0, 0, 64, 21, 64)
  -- Irrigation ditches down to the floor, across the whole plain: the sea fills them and wets
  -- the soil beside them.
  for z = 12, 52, 8 do
    test:create_terrain_box("air", 0, 0, z, 64, 21, z + 1)
  end
  -- A lookout of concrete under the player's start (x 18, z 18), eight cells above the plain,
  -- from which the player overlooks the bed.
  test:create_terrain_box("concrete", 16, 21, 16, 20, 29, 20)
  for i, name in ipairs(species) do
    -- Plants in two rows beside the ditches, on the surface.
    local x = 12 + i * 6
    test:create_plant(x + 0.5, 21, 26.5, name)
    test:create_plant(x + 0.5, 21, 34.5, name)
    test:add_hotbar(i - 1, "Seed", name)
    -- A seed on the lookout, picked up as the player lands.
    test:create_item(18, 29.5, 18, name)
  end
  test:add_hotbar(8, "Spell", "water")
  test:add_hotbar(9, "Spell", "prune")
  return test
end
