#include "platform/foundation/search_paths.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>

namespace foundation {
namespace {

class SearchPathsTest : public testing::Test {
 protected:
  void SetUp() override {
    if (const char* home = getenv("HOME")) home_ = home;
  }
  void TearDown() override {
    if (home_) {
      setenv("HOME", home_->c_str(), 1);
    } else {
      unsetenv("HOME");
    }
    SetLocalApplicationsDirectoryForTesting("");
  }

  std::optional<std::string> home_;
};

TEST_F(SearchPathsTest, ApplicationsFolderByDomain) {
  setenv("HOME", "/home/tester", 1);
  struct Case {
    unsigned mask;
    bool expand;
    std::vector<std::string> expected;
  } cases[] = {
      {kLocalDomainMask, true, {"/Applications"}},
      {kUserDomainMask, true, {"/home/tester/Applications"}},
      {kUserDomainMask, false, {"~/Applications"}},
      {kUserDomainMask | kLocalDomainMask, true, {"/home/tester/Applications", "/Applications"}},
      {0, true, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SearchPathForDirectoriesInDomains(SearchPathDirectory::kApplicationDirectory,
                                                c.mask, c.expand),
              c.expected)
        << c.mask << " " << c.expand;
  }
  setenv("HOME", "/", 1);
  EXPECT_EQ(SearchPathForDirectoriesInDomains(SearchPathDirectory::kApplicationDirectory,
                                              kUserDomainMask, true),
            std::vector<std::string>{"/Applications"});
}

TEST_F(SearchPathsTest, TestsReplaceOnlyTheLocalFolder) {
  setenv("HOME", "/home/tester", 1);
  SetLocalApplicationsDirectoryForTesting("/tmp/apps");
  EXPECT_EQ(SearchPathForDirectoriesInDomains(SearchPathDirectory::kApplicationDirectory,
                                              kUserDomainMask | kLocalDomainMask, true),
            (std::vector<std::string>{"/home/tester/Applications", "/tmp/apps"}));
  SetLocalApplicationsDirectoryForTesting("");
  EXPECT_EQ(SearchPathForDirectoriesInDomains(SearchPathDirectory::kApplicationDirectory,
                                              kLocalDomainMask, true),
            std::vector<std::string>{"/Applications"});
}

}  // namespace
}  // namespace foundation
