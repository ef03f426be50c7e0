-- A building site: a concrete floor with walls and a pipe run, building materials lying
-- ready and every kind of structure on the hotbar. The cell may also be given last.
size = {x = 64, y = 48, z = 64}

function init()
  local test = create_test()
  test:create_terrain_box("concrete", 0, 0, 0, 64, 22, 64)
  -- Two walls of a room, the cell named last.
  test:create_terrain_box(20, 22, 20, 44, 28, 21, "concrete")
  test:create_terrain_box(20, 22, 20, 21, 28, 44, "concrete")
  -- A pipe run along the floor and a soil bed beside it.
  test:create_terrain_box("pipe", 24, 22, 30, 40, 23, 31)
  test:create_terrain_box("soil", 24, 22, 34, 40, 23, 40)
  for i = 0, 4 do
    test:create_item(30 + i, 24, 26, "metal")
    test:create_item(30 + i, 24, 24, "concrete")
  end
  test:create_object(32, 23, 32, "pump")
  local structures = {"walkway", "ladder", "beam", "pipe", "pump", "outlet", "gabion", "concrete_tiles"}
  for slot, name in ipairs(structures) do
    test:add_hotbar(slot - 1, "Build", name)
  end
  test:add_hotbar(8, "Spell", "smash")
  test:add_hotbar(9, "Spell", "shrink")
  return test
end
