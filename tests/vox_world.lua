-- A world modelled in MagicaVoxel: tests/island.vox (made by tools/gen_test_worlds), a concrete
-- island with a soil hill and a metal pipe, with a few plants on the hill.
voxels = "tests/island.vox"

function init()
  local test = create_test()
  test:create_plant(30, 27, 30, "fan")
  test:create_plant(34, 27, 30, "boo")
  test:add_hotbar(0, "Seed", "fan")
  test:add_hotbar(1, "Spell", "prune")
  return test
end
