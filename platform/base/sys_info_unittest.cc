/*
 * Checks the sys_info functions against what /proc reports. The process command line is saved and
 * restored around each test because one test changes its switches.
 */
#include "platform/base/sys_info.h"

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <cstdio>
#include <string>

#include "platform/base/command_line.h"
#include "platform/base/file_util.h"

namespace base {
namespace {

// Puts the process command line back as the test main made it.
class SysInfoTest : public testing::Test {
 protected:
  // The argv is copied before any test replaces the command line, so TearDown restores it even
  // when an assertion ends the test early.
  void SetUp() override { saved_ = CommandLine::ForCurrentProcess()->argv(); }
  void TearDown() override { CommandLine::ResetForTesting(saved_); }

  std::vector<std::string> saved_;
};

TEST_F(SysInfoTest, PhysicalMemoryIsCappedInLowEndDeviceMode) {
  CommandLine::ResetForTesting({"prog"});
  const int64_t memory = AmountOfPhysicalMemoryMB();
  // /proc/meminfo counts the same memory less what the kernel keeps for itself.
  std::string meminfo;
  ASSERT_TRUE(ReadFileToString("/proc/meminfo", &meminfo));
  long long total_kb = 0;
  ASSERT_EQ(std::sscanf(meminfo.c_str(), "MemTotal: %lld kB", &total_kb), 1);
  // MemTotal is in kB, and total_kb / 1024 rounds down, so a figure equal to sysconf's also
  // passes.
  EXPECT_GE(memory, total_kb / 1024);
  ASSERT_GT(memory, 512) << "the cap cannot be seen on this machine";

  CommandLine::ResetForTesting({"prog", "--enable-low-end-device-mode"});
  // The real figure is above 512 here, so the std::min yields exactly the cap.
  EXPECT_EQ(AmountOfPhysicalMemoryMB(), 512);
}

TEST_F(SysInfoTest, VersionAndArchitectureFromTheKernel) {
  std::string release;
  ASSERT_TRUE(ReadFileToString("/proc/sys/kernel/osrelease", &release));
  int expected[3] = {0, 0, 0};
  // sscanf stops at the first mismatch, so a release with fewer than three numbers leaves the rest
  // at 0, as the function does.
  std::sscanf(release.c_str(), "%d.%d.%d", &expected[0], &expected[1], &expected[2]);
  int32_t major = -1;
  int32_t minor = -1;
  int32_t bugfix = -1;
  OperatingSystemVersionNumbers(&major, &minor, &bugfix);
  // Requiring a positive major rules out both sides agreeing on 0 because of an unparsable
  // release.
  EXPECT_GT(major, 0);
  EXPECT_EQ(major, expected[0]);
  EXPECT_EQ(minor, expected[1]);
  EXPECT_EQ(bugfix, expected[2]);

  // This expects the test machine to be x86_64.
  EXPECT_EQ(OperatingSystemArchitecture(), "x86_64");
  EXPECT_FALSE(IsProcessTranslated());
}

}  // namespace
}  // namespace base
