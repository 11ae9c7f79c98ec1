// The header provider gives the build's header text, which the binary holds only scrambled.
#include "desktop/common/avro_stats/header_provider.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "build/build_settings.h"

namespace {

// FNV-1a, so that the test compares with the setting without carrying the setting's text.
constexpr uint64_t Fnv1a(const char* text, size_t size) {
  uint64_t hash = 0xcbf29ce484222325ull;
  for (size_t i = 0; i < size; ++i) {
    hash = (hash ^ static_cast<unsigned char>(text[i])) * 0x100000001b3ull;
  }
  return hash;
}
// Named constants: an assertion would otherwise print the setting's text into the binary.
constexpr size_t kSettingSize = sizeof(KELVO_TELEMETRY_HEADER) - 1;
consteval uint64_t SettingHash() { return Fnv1a(KELVO_TELEMETRY_HEADER, kSettingSize); }

std::string Narrow(const WideHeaderText& wide) {
  std::string text;
  for (wchar_t c : wide) text.push_back(static_cast<char>(c));
  return text;
}

TEST(HeaderProviderTest, GivesTheBuildSettingOnEveryCall) {
  HeaderProvider provider;
  WideHeaderText first;
  provider.GetHeader(&first);
  EXPECT_EQ(first.size(), kSettingSize);
  EXPECT_EQ(Fnv1a(Narrow(first).data(), first.size()), SettingHash());

  // Appends, without a terminator.
  WideHeaderText twice = first;
  provider.GetHeader(&twice);
  EXPECT_EQ(Narrow(twice), Narrow(first) + Narrow(first));
}

TEST(HeaderProviderTest, TheProgramDoesNotHoldThePlainText) {
  WideHeaderText wide;
  HeaderProvider().GetHeader(&wide);
  const std::string text = Narrow(wide);
  std::string wide_bytes;
  for (wchar_t c : wide) {
    wide_bytes.append(reinterpret_cast<const char*>(&c), sizeof(c));
  }
  std::ifstream file("/proc/self/exe", std::ios::binary);
  const std::string program((std::istreambuf_iterator<char>(file)),
                            std::istreambuf_iterator<char>());
  ASSERT_GT(program.size(), 100000u);
  EXPECT_EQ(program.find(text), std::string::npos);
  EXPECT_EQ(program.find(wide_bytes), std::string::npos);
}

}  // namespace
