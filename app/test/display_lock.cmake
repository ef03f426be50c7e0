# Read by ctest after the test lists of this folder: the tests that read a window's picture back
# from the shared X display take one lock, so they never run at the same time. (ctest passes
# over a name that is not listed, as when a test program was not built.)
set_tests_properties(
  UiFrame.TheWindowShowsTheSameFrame
  GardenProgram.StartsToTheMenuAndClosingExitsZeroAndSavesTheSettings
  GardenProgram.NewGameShowsAWorld
  GardenProgram.ATestScriptShowsItsWorld
  PROPERTIES RESOURCE_LOCK x_display)
