// The garden day under a stop: a day that is not stopped is the plain day, bit for bit; a stop
// requested before a day leaves the garden as it was; a stop requested amid a day that would
// take many minutes ends it within moments.
#include "libvirid/day_stop.hpp"

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/cbor.hpp"
#include "base/random.hpp"
#include "libvirid/test/species_trial.hpp"
#include "libvirid/utility.hpp"

namespace {

using libvirid::garden::DayStop;
using libvirid::garden::Garden;

// Axemint sown densely on the trial bed and grown for ten days.
Garden grown(const libvirid::terrain::Terrain& bed) {
  const auto params = libvirid::utility::read_species_file("data/species/axemint.ron");
  EXPECT_TRUE(params.has_value());
  base::random::seed_thread(5);
  Garden g = species_trial::sown_densely(*params, 4);
  for (int day = 0; day < 10; ++day) (void)g.step(bed);
  return g;
}

TEST(DayStop, ADayNotStoppedIsThePlainDay) {
  const auto bed = species_trial::bed();
  const Garden start = grown(bed);
  Garden plain = start, watched = start;
  base::random::seed_thread(9);
  const auto fallen = plain.step(bed);
  base::random::seed_thread(9);
  DayStop stop;
  const auto fallen_watched = watched.step(bed, stop);
  ASSERT_TRUE(fallen_watched.has_value());
  EXPECT_EQ(base::cbor::to_bytes(watched), base::cbor::to_bytes(plain));
  ASSERT_EQ(fallen_watched->size(), fallen.size());
  for (std::size_t i = 0; i < fallen.size(); ++i) {
    ASSERT_EQ((*fallen_watched)[i].leaves.size(), fallen[i].leaves.size());
    for (std::size_t k = 0; k < fallen[i].leaves.size(); ++k)
      EXPECT_EQ((*fallen_watched)[i].leaves[k].position, fallen[i].leaves[k].position);
  }
}

TEST(DayStop, AStopBeforeTheDayLeavesTheGardenAsItWas) {
  const auto bed = species_trial::bed();
  Garden g = grown(bed);
  const auto before = base::cbor::to_bytes(g);
  DayStop stop;
  stop.request();
  EXPECT_FALSE(g.step(bed, stop).has_value());
  EXPECT_EQ(base::cbor::to_bytes(g), before);
}

// A hundred thousand leaves on one spot: every light sample of each of them walks past all the
// others, so the day's leaf light pass alone would take many minutes. The stop comes while it
// runs.
TEST(DayStop, AStopAmidADayThatWouldTakeMinutesEndsItWithinMoments) {
  const auto bed = species_trial::bed();
  Garden g = grown(bed);
  auto& leaves = g.species.get(0)->leaves;
  ASSERT_FALSE(leaves.empty());
  leaves.resize(100000, leaves.front());

  DayStop stop;
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stop.request();
  });
  const auto start = std::chrono::steady_clock::now();
  const auto fallen = g.step(bed, stop);
  const auto took = std::chrono::steady_clock::now() - start;
  stopper.join();
  EXPECT_FALSE(fallen.has_value());
  EXPECT_LT(took, std::chrono::seconds(30));
}

}  // namespace
