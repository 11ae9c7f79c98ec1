/*
 * Tests LoadVendorScript against a running FakeVendorServer. Each test writes vendor.json into a
 * fresh temporary directory, loads it, then checks over HTTPS with Fetch what the server does. One
 * test scripts a JSON reply with a header, a package served by range and a POST with a chosen
 * status. The other feeds malformed descriptions and checks that each is refused with a telling
 * message and leaves the server unscripted.
 */
#include "testing/fake_vendor_server/vendor_script.h"

#include <gtest/gtest.h>

#include "platform/base/file_util.h"
#include "platform/base/scoped_temp_dir.h"
#include "testing/helpers/test_fetch.h"

namespace testing {
namespace {

class VendorScriptTest : public Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.CreateUniqueTempDir("vendor_script"));
    ASSERT_TRUE(server_.Start());
  }

  bool Load(const std::string& json, std::string* error) {
    // The file is rewritten on every call, so each case in a loop replaces the one before.
    EXPECT_TRUE(base::WriteFile(dir_.GetPath() / "vendor.json", json));
    return LoadVendorScript(dir_.GetPath(), &server_, error);
  }

  base::ScopedTempDir dir_;
  FakeVendorServer server_;
};

TEST_F(VendorScriptTest, ServesTheDescribedVendor) {
  // Nine bytes, the NUL included by the explicit length; counting from 0, bytes 5 to 8 are
  // "\0pkg".
  ASSERT_TRUE(base::WriteFile(dir_.GetPath() / "pkg.tar.xz", std::string("\xfd" "7zXZ\0pkg", 9)));
  std::string error;
  ASSERT_TRUE(Load(R"({"routes": [
      {"method": "GET", "path": "/me/", "headers": {"Content-Type": "application/json"},
       "body": "{\"country\":\"pl\"}"},
      {"method": "GET", "path": "/pkg.tar.xz", "body_file": "pkg.tar.xz"},
      {"method": "POST", "path": "/v1/binary", "status": 201}]})",
                   &error))
      << error;
  FetchResult geo = Fetch(server_.HttpsUrl("/me/"));
  EXPECT_EQ(geo.body, R"({"country":"pl"})");
  EXPECT_EQ(geo.Header("Content-Type"), "application/json");
  FetchOptions range;
  range.range = "5-";
  // "5-" asks for byte 5 to the end, so a partial reply (206) with the last four bytes is
  // expected.
  FetchResult package = Fetch(server_.HttpsUrl("/pkg.tar.xz"), range);
  EXPECT_EQ(package.status, 206);
  EXPECT_EQ(package.body, std::string("\0pkg", 4));
  FetchOptions post;
  post.method = "POST";
  post.body = "x";
  EXPECT_EQ(Fetch(server_.HttpsUrl("/v1/binary"), post).status, 201);
}

// A bad description is refused as a whole: even its good routes stay unscripted.
TEST_F(VendorScriptTest, RefusesBadDescriptions) {
  struct Case {
    const char* json;
    const char* error_part;
  } cases[] = {
      {"{not json", "vendor.json"},
      {"[]", "\"routes\" list"},
      {R"({"routes": [{"method": "GET", "path": "/ok"}, {"path": "/x"}]})", "route 1"},
      {R"({"routes": [{"method": "GET", "path": "/ok"}, {"method": "GET", "path": "x"}]})",
       "route 1"},
      {R"({"routes": [{"method": "GET", "path": "/ok", "body_file": "../secret"}]})",
       "plain file name"},
      {R"({"routes": [{"method": "GET", "path": "/ok", "body_file": "missing"}]})",
       "cannot read"},
      {R"({"routes": [{"method": "GET", "path": "/ok", "status": 42}]})", "out of range"},
      {R"({"routes": [{"method": "GET", "path": "/ok", "headers": {"A": 1}}]})",
       "not a string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    std::string error;
    EXPECT_FALSE(Load(c.json, &error));
    // Each error_part is a piece of the message that names the fault or the route, such as "route
    // 1".
    EXPECT_NE(error.find(c.error_part), std::string::npos) << error;
    // The bad descriptions also hold a good "/ok" route; a 404 shows that none of them was
    // scripted.
    EXPECT_EQ(Fetch(server_.HttpsUrl("/ok")).status, 404);
  }
  std::string error;
  // A directory without vendor.json fails at the very first read.
  EXPECT_FALSE(LoadVendorScript(dir_.GetPath() / "none", &server_, &error));
  EXPECT_NE(error.find("cannot read"), std::string::npos);
}

}  // namespace
}  // namespace testing
