/*
 * Checks the power-assertion registry from end to end: ids are non-zero and distinct, held
 * assertions are listed oldest first with their type and level, and a release removes exactly one
 * entry while a second release of the same id is refused. The size checks count the whole
 * process-wide registry, so they assume no other test has left assertions held.
 */
#include "platform/foundation/net/power_assertion.h"

#include "gtest/gtest.h"

namespace foundation {
namespace {

TEST(PowerAssertionTest, RegistryHoldsWhatWasTakenUntilReleased) {
  IOPMAssertionID geo = 0, download = 0;
  ASSERT_EQ(IOPMAssertionCreateWithName(kIOPMAssertionTypeNoIdleSleep, kIOPMAssertionLevelOn,
                                        "Geolocating", &geo),
            kIOReturnSuccess);
  ASSERT_EQ(IOPMAssertionCreateWithName(kIOPMAssertionTypeNoIdleSleep, kIOPMAssertionLevelOn,
                                        "Downloading data", &download),
            kIOReturnSuccess);
  EXPECT_NE(geo, 0u);
  EXPECT_NE(geo, download);
  auto held = HeldPowerAssertions();
  ASSERT_EQ(held.size(), 2u);
  EXPECT_EQ(held[0].name, "Geolocating");
  EXPECT_EQ(held[1].type, "NoIdleSleepAssertion");
  EXPECT_EQ(held[1].level, 255u);

  EXPECT_EQ(IOPMAssertionRelease(geo), kIOReturnSuccess);
  EXPECT_EQ(IOPMAssertionRelease(geo), kIOReturnBadArgument);  // released once only
  ASSERT_EQ(HeldPowerAssertions().size(), 1u);
  EXPECT_EQ(HeldPowerAssertions()[0].id, download);
  EXPECT_EQ(IOPMAssertionRelease(download), kIOReturnSuccess);
  EXPECT_TRUE(HeldPowerAssertions().empty());
}

}  // namespace
}  // namespace foundation
