/*
 * Tests ParseMainPID on sample systemctl output: a MainPID line that is not first or has no
 * newline, and empty, malformed or out-of-range values. Tests PIDForJob with a scoped lookup
 * override and with labels that must be refused.
 */
#include "platform/base/launchd.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(LaunchdTest, ParseMainPID) {
  struct Case {
    const char* output;
    pid_t pid;
  };
  const Case cases[] = {
      {"MainPID=4242\n", 4242}, {"MainPID=0\n", 0},       {"Other=1\nMainPID=7", 7},
      {"", -1},                 {"MainPID=\n", -1},       {"MainPID=12x\n", -1},
      {"MainPID=-5\n", -1},     {"MainPID=99999999999\n", -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.pid, ParseMainPID(c.output)) << c.output;
}

TEST(LaunchdTest, LookupSeamAndLabels) {
  {
    // The override lasts only until the end of this block.
    ScopedJobLookupForTesting lookup([](const std::string& label) {
      return label == "com.apple.Dock.agent" ? pid_t{77} : pid_t{0};
    });
    EXPECT_EQ(77, PIDForJob("com.apple.Dock.agent"));
    EXPECT_EQ(0, PIDForJob("other"));
  }
  // A label that would read as an option never reaches the service manager.
  EXPECT_EQ(-1, PIDForJob("--all"));
  EXPECT_EQ(-1, PIDForJob("a b"));
}

}  // namespace
}  // namespace base
