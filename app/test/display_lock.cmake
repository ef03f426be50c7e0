# Read by ctest after the test lists of this folder: the program's windowed tests find their
# window by its title on the shared X display (a close or key sent there would reach another
# test's window of the same title) and read its picture back from the screen, which
# shows whatever window lies on top. Any other test's window would cover theirs, so they run
# alone, with no other test at the same time. (ctest passes over a name that is not listed, as
# when a test program was not built.) The app tests that read a window's picture back start a
# display of their own instead.
set_tests_properties(
  GardenProgram.StartsToTheMenuAndClosingExitsZeroAndSavesTheSettings
  GardenProgram.NewGameShowsAWorld
  GardenProgram.ATestScriptShowsItsWorld
  GardenProgram.ASaveUnderANamePeopleWriteLoadsWithTheLoadOption
  GardenProgram.AConfigFileWithAMistakeIsNamedAndKeptAsItIs
  PROPERTIES RESOURCE_LOCK x_display RUN_SERIAL TRUE)
