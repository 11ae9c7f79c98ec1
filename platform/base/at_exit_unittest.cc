#include "platform/base/at_exit.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace base {
namespace {

TEST(AtExitManagerTest, RunsCallbacksLastFirstWhenDestroyed) {
  std::string order;
  {
    AtExitManager manager;
    AtExitManager::RegisterCallback([&] { order += "a"; });
    std::thread([&] { AtExitManager::RegisterCallback([&] { order += "b"; }); }).join();
    AtExitManager::RegisterCallback([&] {
      order += "c";
      // Registered while the callbacks run: still run before the manager is gone.
      AtExitManager::RegisterCallback([&] { order += "d"; });
    });
    EXPECT_EQ("", order);
  }
  EXPECT_EQ("cdba", order);

  // The next run gets a manager of its own with an empty list.
  {
    AtExitManager manager;
  }
  EXPECT_EQ("cdba", order);
}

TEST(AtExitManagerDeathTest, OneManagerAtATimeAndNoneMeansNoRegistration) {
  EXPECT_DEATH(AtExitManager::RegisterCallback([] {}), "without a manager");
  EXPECT_DEATH(
      {
        AtExitManager first;
        AtExitManager second;
      },
      "a second AtExitManager");
}

}  // namespace
}  // namespace base
