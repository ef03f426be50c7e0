-- A garden bed sown with every plant species, for growing: run the simulation (or step days)
-- and the plants come up. The seeds of each species are on the hotbar for sowing more.
size = {x = 64, y = 48, z = 64}

local species = {"acetonia", "axemint", "boo", "fan", "oek", "waterfruit"}

function init()
  local test = create_test()
  -- A soil bed above the sea, with a concrete rim.
  test:create_terrain_box("concrete", 0, 0, 0, 64, 22, 64)
  test:create_terrain_box("soil", 16, 18, 16, 48, 22, 48)
  for i, name in ipairs(species) do
    -- Two rows of plants across the bed, on its surface at y = 22.
    local x = 16 + i * 4
    test:create_plant(x + 0.5, 22, 24.5, name)
    test:create_plant(x + 0.5, 22, 38.5, name)
    test:add_hotbar(i - 1, "Seed", name)
  end
  test:add_hotbar(8, "Spell", "water")
  test:add_hotbar(9, "Spell", "prune")
  return test
end
