-- A small flat world: a soil plain a little above the sea, a pond dug into it that the sea
-- fills, a few loose items to pick up and the building and watering tools on the hotbar.
size = {x = 64, y = 48, z = 64}

function init()
  local test = create_test()
  -- The plain, up to y = 23; the world's outer layer stays air, so the sea rings the plain.
  test:create_terrain_box("soil", 0, 0, 0, 64, 24, 64)
  -- The pond: its floor at y = 12, below the sea's level of 20.
  test:create_terrain_box("air", 36, 12, 36, 52, 24, 52)
  test:create_item(20, 26, 20, "soil")
  test:create_item(22, 26, 20, "concrete")
  test:create_item(24, 26, 20, "metal")
  test:add_hotbar(0, "Build", "soil")
  test:add_hotbar(1, "Build", "concrete")
  test:add_hotbar(2, "Spell", "water")
  test:add_hotbar(3, "Spell", "prune")
  return test
end
