/*
 * Tests the conversion from absolute paths to the property-list form of file URLs, and the reading
 * of URLs back from that form. A helper builds the two-entry dictionary from a text and a kind, so
 * each case states the exact form that is expected or fed in. One test round-trips paths with
 * spaces, non-ASCII letters, a percent sign and the root. The other walks a table of forms, some
 * valid and some not, and checks what is read from each.
 */
#include "platform/foundation/url_property_list.h"

#include <gtest/gtest.h>

namespace foundation {
namespace {

PlistDictionary Representation(PlistValue text, PlistValue type) {
  PlistDictionary representation;
  representation.emplace("_CFURLString", std::move(text));
  representation.emplace("_CFURLStringType", std::move(type));
  return representation;
}

TEST(URLPropertyListTest, FilePathRoundTrip) {
  // The root "/" checks that the root keeps its slash after reading. The other two check that the
  // "/" added for a directory is dropped again, and that their characters survive encoding and
  // decoding.
  const std::string paths[] = {"/Applications/Kelvo.app", "/Users/a b/Apps/Grüß %.app", "/"};
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    std::optional<PlistDictionary> representation = FileURLPropertyList(path, true);
    ASSERT_TRUE(representation);
    std::optional<PlistURL> url = URLFromPropertyList(*representation);
    ASSERT_TRUE(url);
    EXPECT_TRUE(url->is_file);
    EXPECT_EQ(path, url->path);
  }
  // The space is expected as "%20" and the directory's trailing "/" as part of the text, with kind
  // 15.
  EXPECT_EQ(Representation(PlistValue("file:///Applications/Kelvo%20ZQ.app/"), PlistValue(15)),
            *FileURLPropertyList("/Applications/Kelvo ZQ.app", true));
  EXPECT_FALSE(FileURLPropertyList("relative/Kelvo.app", true));
}

TEST(URLPropertyListTest, ReadsTheFormsTilesHold) {
  struct Case {
    PlistDictionary representation;
    bool valid;
    bool is_file;
    const char* path;
  };
  // Kind 0 takes the text as a plain path. "%2F" decodes to "/" in the path. Scheme case is
  // ignored. A non-file scheme or another host is valid but not a file. A bad escape, an unescaped
  // space, kind 7, a non-string text or an empty dictionary give none.
  const Case cases[] = {
      {Representation(PlistValue("file:///Applications/Mail.app/"), PlistValue(15)), true, true,
       "/Applications/Mail.app"},
      {Representation(PlistValue("file://localhost/A%2Fb.app"), PlistValue(15)), true, true,
       "/A/b.app"},
      {Representation(PlistValue("FILE:///x"), PlistValue(15)), true, true, "/x"},
      {Representation(PlistValue("/Applications/Old.app"), PlistValue(0)), true, true,
       "/Applications/Old.app"},
      {Representation(PlistValue("https://example.test/a"), PlistValue(15)), true, false, ""},
      {Representation(PlistValue("file://server/share/a.app"), PlistValue(15)), true, false, ""},
      {Representation(PlistValue("file:///bad%zz"), PlistValue(15)), false, false, ""},
      {Representation(PlistValue("file:///a b"), PlistValue(15)), false, false, ""},
      {Representation(PlistValue("file:///a"), PlistValue(7)), false, false, ""},
      {Representation(PlistValue(1), PlistValue(15)), false, false, ""},
      {PlistDictionary(), false, false, ""},
  };
  for (const Case& c : cases) {
    std::optional<PlistURL> url = URLFromPropertyList(c.representation);
    // The trace shows the spec that was read, or "none", so a failing case can be told apart.
    SCOPED_TRACE(url ? url->spec : "none");
    ASSERT_EQ(c.valid, url.has_value());
    if (url) {
      EXPECT_EQ(c.is_file, url->is_file);
      EXPECT_EQ(c.path, url->path);
    }
  }
}

}  // namespace
}  // namespace foundation
