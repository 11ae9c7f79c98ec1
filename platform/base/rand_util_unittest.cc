#include "platform/base/rand_util.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace base {
namespace {

TEST(RandUtilTest, RandomAlphanumericUsesTheWholeAlphabetAndNothingElse) {
  EXPECT_EQ(RandomAlphanumeric(0), "");
  std::string text = RandomAlphanumeric(20000);
  ASSERT_EQ(text.size(), 20000u);
  std::set<char> seen(text.begin(), text.end());
  // 62 symbols over 20000 draws: every one shows up unless the draw is skewed.
  EXPECT_EQ(seen.size(), 62u);
  for (char c : seen)
    EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) << c;
}

TEST(RandUtilTest, RandBytesFillsLargeBuffersCompletely) {
  // A buffer past getrandom's single-call limit for some sources, checked at its far end.
  std::string buffer(1 << 20, '\0');
  RandBytes(buffer.data(), buffer.size());
  EXPECT_NE(buffer.substr(buffer.size() - 64), std::string(64, '\0'));
  EXPECT_NE(RandUint64(), RandUint64());
}

}  // namespace
}  // namespace base
