#include "desktop/mac/net_installer/SilentInstaller.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/base/command_line.h"

namespace {

// Puts the test binary's own command line back after a test replaced it.
class ScopedCommandLine {
 public:
  explicit ScopedCommandLine(std::vector<std::string> argv)
      : saved_(base::CommandLine::ForCurrentProcess()->argv()) {
    base::CommandLine::ResetForTesting(std::move(argv));
  }
  ~ScopedCommandLine() { base::CommandLine::ResetForTesting(saved_); }

 private:
  std::vector<std::string> saved_;
};

TEST(SilentInstallerSwitchTest, OnlyTheExactValueOneIsTrue) {
  const struct {
    const char* argument;
    bool expected;
  } cases[] = {
      {"--allusers", false},     {"--allusers=", false},   {"--allusers=0", false},
      {"--allusers=1", true},    {"--allusers=01", false}, {"--allusers= 1", false},
      {"--allusers=1 ", false},  {"--allusers=true", false}, {"-allusers=1", true},
  };
  for (const auto& c : cases) {
    for (bool defaultValue : {false, true}) {
      ScopedCommandLine commandLine({"installer", c.argument});
      EXPECT_EQ(SilentInstaller::switchNamedWithDefaultValue("allusers", defaultValue), c.expected)
          << c.argument << " with default " << defaultValue;
    }
  }
}

TEST(SilentInstallerSwitchTest, AbsentSwitchGivesTheDefault) {
  ScopedCommandLine commandLine({"installer", "--addtodock=0", "allusers"});
  EXPECT_TRUE(SilentInstaller::switchNamedWithDefaultValue("allusers", true));
  EXPECT_FALSE(SilentInstaller::switchNamedWithDefaultValue("allusers", false));
}

}  // namespace
