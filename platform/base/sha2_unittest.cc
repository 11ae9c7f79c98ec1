/*
 * Checks SHA256HashString against fixed digests, read through HexEncodeLower, and checks
 * HexEncodeLower alone on empty input and on edge bytes.
 */
#include "platform/base/sha2.h"

#include <gtest/gtest.h>

#include <string>

namespace base {
namespace {

TEST(SHA256Test, KnownVectors) {
  const struct {
    std::string input;
    const char* hex;
  } kCases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  // Inputs run from empty to a million bytes, and each digest must be 32 raw bytes before it is
  // compared as hex.
  for (const auto& c : kCases) {
    std::string digest = SHA256HashString(c.input);
    EXPECT_EQ(digest.size(), 32u);
    EXPECT_EQ(HexEncodeLower(digest), c.hex);
  }
}

TEST(SHA256Test, HexEncodeLower) {
  EXPECT_EQ(HexEncodeLower(""), "");
  // The bytes 0x00 and 0x0f check that a zero high nibble still gives a leading '0'; 0xa0 and 0xff
  // check that letters come out lower case.
  EXPECT_EQ(HexEncodeLower(std::string("\x00\x0f\xa0\xff", 4)), "000fa0ff");
}

}  // namespace
}  // namespace base
