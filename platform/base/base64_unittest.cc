#include "platform/base/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace base {
namespace {

TEST(Base64Test, KnownVectorsBothWays) {
  // RFC 4648's test vectors, and bytes that use the last two symbols of the alphabet.
  const struct {
    std::string plain;
    const char* encoded;
  } kCases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xfb\xff\xbf", "+/+/"},
      {std::string("\0\0\0\0", 4), "AAAAAA=="},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(Base64Encode(c.plain), c.encoded);
    std::string decoded = "prior";
    ASSERT_TRUE(Base64Decode(c.encoded, &decoded)) << c.encoded;
    EXPECT_EQ(decoded, c.plain);
  }

  std::string all;
  for (int i = 0; i < 256; ++i)
    all.push_back(static_cast<char>(i));
  std::string back;
  ASSERT_TRUE(Base64Decode(Base64Encode(all), &back));
  EXPECT_EQ(back, all);
}

TEST(Base64Test, StrictDecoderRejects) {
  const std::string kBad[] = {
      "Zg",          // no padding
      "Zg=",         // short padding
      "Zm9vY",       // length not a multiple of 4
      "Zm9vYg==\n",  // trailing newline
      "Zm9v\nYmFy",  // line break
      " Zm9v",       // leading space
      "Zm 9v",       // inner space
      "Zm9v\t",      // tab
      "Z===",        // three padding characters
      "====",        // padding only
      "Zg==Zm8=",    // padding before the end
      "Zm=v",        // "=" inside a group
      "Zm9-",        // URL-safe alphabet
      "Zm9_",
      "Zm9*",
      std::string("Zm9\0", 4),
      "Zm9\xc3",
  };
  for (const std::string& bad : kBad) {
    std::string output = "untouched";
    EXPECT_FALSE(Base64Decode(bad, &output)) << bad;
    EXPECT_EQ(output, "untouched") << bad;
  }
}

}  // namespace
}  // namespace base
