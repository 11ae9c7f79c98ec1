/*
 * Tests the property-list reader and writer. A sample tree holding every kind is written in binary
 * form and must read back equal. XML is read, while empty, truncated or unclosed input is refused.
 * Lists nested too deep or expanding too far are refused with a logged error, yet shallower lists
 * of the same shapes still read. A file write replaces the whole file and leaves no temporary file
 * behind.
 */
#include "platform/foundation/property_list.h"

#include <gtest/gtest.h>

#include "platform/base/file_util.h"
#include "platform/base/scoped_temp_dir.h"
#include "platform/foundation/hostile_property_lists_for_testing.h"

namespace foundation {
namespace {

// One value of each kind, with edge cases: an integer past 32 bits (2^40), a negative one, bytes
// holding a zero byte, non-ASCII text, an empty array and a default PlistValue, which is an empty
// dictionary.
PlistValue Sample() {
  PlistDictionary inner;
  inner.emplace("flag", PlistValue(true));
  inner.emplace("big", PlistValue(int64_t{1} << 40));
  inner.emplace("negative", PlistValue(int64_t{-7}));
  inner.emplace("real", PlistValue(0.25));
  inner.emplace("date", PlistValue(PlistDate{700000000, 0}));
  inner.emplace("uid", PlistValue(PlistUid{3}));
  inner.emplace("bytes", PlistValue(PlistData{std::string("\0\x01\xfe", 3)}));
  inner.emplace("text", PlistValue("Grüße"));
  PlistDictionary root;
  root.emplace("inner", PlistValue(std::move(inner)));
  root.emplace("list", PlistValue(PlistArray{PlistValue(1), PlistValue("two"),
                                             PlistValue(PlistArray{}), PlistValue()}));
  return PlistValue(std::move(root));
}

TEST(PropertyListTest, BinaryRoundTripKeepsEveryKind) {
  PlistValue value = Sample();
  std::string bytes = SerializeBinaryPropertyList(value);
  EXPECT_EQ(0, bytes.compare(0, 8, "bplist00"));
  std::optional<PlistValue> read = ParsePropertyList(bytes);
  ASSERT_TRUE(read);
  // Equality needs the same kind as well as the same content, so an integer read back as a real,
  // or data read back as a string, fails here.
  EXPECT_EQ(value, *read);
}

TEST(PropertyListTest, ReadsXml) {
  std::optional<PlistValue> read = ParsePropertyList(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<plist version=\"1.0\"><dict>"
      "<key>CFBundleIdentifier</key><string>com.kelvo.zq</string>"
      "<key>NSUserActivityTypes</key><array><string>a</string><string>b</string></array>"
      "<key>n</key><integer>-3</integer>"
      "</dict></plist>");
  ASSERT_TRUE(read);
  const PlistDictionary& dict = *read->GetIfDictionary();
  EXPECT_EQ(PlistValue("com.kelvo.zq"), *FindPlistKey(dict, "CFBundleIdentifier"));
  EXPECT_EQ(PlistValue(PlistArray{PlistValue("a"), PlistValue("b")}),
            *FindPlistKey(dict, "NSUserActivityTypes"));
  EXPECT_EQ(PlistValue(-3), *FindPlistKey(dict, "n"));
}

TEST(PropertyListTest, MalformedInputIsRefused) {
  std::string binary = SerializeBinaryPropertyList(Sample());
  // The cases are no bytes, plain text, the binary magic with nothing after it, half of a valid
  // binary list, and XML whose dict and plist are never closed.
  const std::string cases[] = {
      "",
      "not a plist",
      "bplist00",
      binary.substr(0, binary.size() / 2),
      "<plist><dict><key>a</key><string>x</string>",
  };
  for (const std::string& bytes : cases) {
    SCOPED_TRACE(bytes.substr(0, 40));
    EXPECT_FALSE(ParsePropertyList(bytes));
  }
}

// Nesting deep enough to exhaust libplist's recursive parse and free, in both forms and in the
// disguises its tokeniser sees through (closing tags in attribute values, comments and CDATA),
// and a small binary list whose shared arrays expand to 2^40 values: each is refused with an
// ERROR line before libplist sees it. The same shapes within the limits still read.
TEST(PropertyListTest, DeepOrExplodingListsAreRefusedBeforeParsing) {
  // Each copy opens an array but also carries text that looks like a closing tag. Only a depth
  // count that skips attribute values, comments and CDATA sees all 200000 levels.
  auto disguised = [](const std::string& open_tag) {
    std::string xml = "<plist version=\"1.0\">";
    for (int i = 0; i < 200000; ++i) xml += open_tag;
    return xml + "<true/></plist>";
  };
  struct Case {
    const char* name;
    std::string bytes;
    const char* error;
  } cases[] = {
      {"xml 200000 deep", DeepXmlPropertyList(200000), "nested deeper than 256 levels"},
      {"binary 200000 deep", ChainedBinaryPropertyList(200000), "nested deeper than 256 levels"},
      {"xml closing tags in attributes", disguised("<array a=\"</array>\" b='/>'>"),
       "nested deeper than 256 levels"},
      {"xml closing tags in comments", disguised("<array><!-- </array> --><![CDATA[</array>]]>"),
       "nested deeper than 256 levels"},
      {"binary shared arrays", ChainedBinaryPropertyList(40, 2),
       "expands to more than 262144 values"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(ParsePropertyList(c.bytes));
    const std::string err = testing::internal::GetCapturedStderr();
    // The log line must come from property_list.cc at ERROR level, so the refusal is made there
    // and not deeper in the parse.
    EXPECT_NE(err.find(":ERROR:platform/foundation/property_list.cc:"), std::string::npos) << err;
    EXPECT_NE(err.find(std::string("] Property list refused: ") + c.error + "\n"),
              std::string::npos)
        << err;
  }

  // 200 levels is under the 256 limit. The loop steps down one single-element array per level and
  // must end at the innermost true.
  std::optional<PlistValue> xml = ParsePropertyList(DeepXmlPropertyList(200));
  ASSERT_TRUE(xml);
  const PlistValue* inner = &*xml;
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(inner->GetIfArray());
    ASSERT_EQ(inner->GetIfArray()->size(), 1u);
    inner = &inner->GetIfArray()->front();
  }
  EXPECT_EQ(*inner, PlistValue(true));
  EXPECT_TRUE(ParsePropertyList(ChainedBinaryPropertyList(200)));
  // Going by 40 links giving 2^40 values, ten links of fan-out 2 come to about 2^10, far below
  // 262144. Its top array holds the two shared references.
  std::optional<PlistValue> shared = ParsePropertyList(ChainedBinaryPropertyList(10, 2));
  ASSERT_TRUE(shared);
  EXPECT_EQ(shared->GetIfArray()->size(), 2u);
}

TEST(PropertyListTest, FileWriteReplacesWhole) {
  base::ScopedTempDir dir;
  ASSERT_TRUE(dir.CreateUniqueTempDir());
  std::string path = (dir.GetPath() / "a.plist").string();
  // The second, smaller write to the same path must replace the first whole; an empty array read
  // back shows nothing of the sample is left.
  ASSERT_TRUE(WriteBinaryPropertyListFile(Sample(), path));
  ASSERT_TRUE(WriteBinaryPropertyListFile(PlistValue(PlistArray{}), path));
  EXPECT_EQ(PlistValue(PlistArray{}), *ReadPropertyListFile(path));
  // Only the file itself is left: the temporary file was renamed onto it.
  int files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.GetPath()))
    ++files;
  EXPECT_EQ(1, files);
  EXPECT_FALSE(ReadPropertyListFile((dir.GetPath() / "missing.plist").string()));
  // The parent folder does not exist, so the temporary file beside the target cannot be made and
  // the write fails.
  EXPECT_FALSE(WriteBinaryPropertyListFile(Sample(), (dir.GetPath() / "no/a.plist").string()));
}

}  // namespace
}  // namespace foundation
