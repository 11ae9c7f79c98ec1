/*
 * Makes 200 UUIDs and checks their length, dash positions, lower-case hex digits, the version and
 * variant digits, and that no two are equal.
 */
#include "platform/base/uuid.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace base {
namespace {

TEST(UuidTest, FormVersionAndVariant) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string uuid = RandomUuidText();
    ASSERT_EQ(uuid.size(), 36u) << uuid;
    for (size_t j = 0; j < uuid.size(); ++j) {
      if (j == 8 || j == 13 || j == 18 || j == 23) {
        EXPECT_EQ(uuid[j], '-') << uuid;
      } else {
        char c = uuid[j];
        EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << uuid;
      }
    }
    // Index 14 opens the third group and carries the version. Index 19 opens the fourth group,
    // whose variant bits allow only 8, 9, a or b.
    EXPECT_EQ(uuid[14], '4') << uuid;
    EXPECT_NE(std::string("89ab").find(uuid[19]), std::string::npos) << uuid;
    seen.insert(uuid);
  }
  EXPECT_EQ(seen.size(), 200u);
}

}  // namespace
}  // namespace base
