// Tracking data: the hashed blob, the "otd" overrides and dotted-path reads.
#include "desktop/mac/net_installer/InstallerData.h"

#include <gtest/gtest.h>

#include "platform/base/base64.h"
#include "platform/base/command_line.h"
#include "platform/base/json_writer.h"
#include "platform/base/logging.h"

namespace {

// A blob as the distribution channel makes it: Base64 of "<hash>:<json>".
std::string Blob(const std::string& json, std::string hash = "") {
  // An empty hash means the correct lower-case hash of json; passing one builds a blob whose hash
  // check fails.
  if (hash.empty()) hash = Sha256HexString(json);
  return base::Base64Encode(hash + ":" + json);
}

// Keys are written in sorted order, so expected strings list "edition" before "utm" even when
// "utm" was set first.
std::string ToJson(const base::DictValue& dict) {
  std::string json;
  EXPECT_TRUE(base::JSONWriter::Write(base::Value(dict.Clone()), &json));
  return json;
}

// Turns the lower-case hex digest into the same digits in upper case, which the exact comparison
// rejects.
std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return text;
}

class InstallerDataTest : public testing::Test {
 protected:
  // Prepends a program name ahead of the switches; each case calls this so no earlier --otd leaks
  // into it.
  void SetCommandLine(std::vector<std::string> switches) {
    switches.insert(switches.begin(), "installer");
    base::CommandLine::ResetForTesting(switches);
  }
  // Restores a switch-free line so later tests see no --otd or update-server-address.
  void TearDown() override { base::CommandLine::ResetForTesting({"installer"}); }
};

TEST_F(InstallerDataTest, AcceptsOnlyWellFormedBlobs) {
  const std::string kJson = R"({"edition":"pro","utm":{"campaign":"spring","n":1}})";
  // Every rejected case leaves the object empty, written as "{}": a trailing newline fails Base64
  // decoding, "colon is last byte" has an empty JSON part, and "array payload" passes the hash but
  // is not an object.
  struct Case {
    const char* name;
    std::optional<std::string> text;
    const char* expected_json;
  } cases[] = {
      {"valid", Blob(kJson), R"({"edition":"pro","utm":{"campaign":"spring","n":1}})"},
      {"null text", std::nullopt, "{}"},
      {"upper-case hash", Blob(kJson, Upper(Sha256HexString(kJson))), "{}"},
      {"trailing newline", Blob(kJson) + "\n", "{}"},
      {"not base64", std::string("not base64!"), "{}"},
      {"no separator", base::Base64Encode(Sha256HexString(kJson)), "{}"},
      {"colon is last byte", base::Base64Encode(Sha256HexString("") + ":"), "{}"},
      {"array payload", Blob("[1,2]"), "{}"},
      {"bad json", Blob("{\"a\":"), "{}"},
      {"hash of other bytes", Blob(kJson, Sha256HexString("{}")), "{}"},
  };
  for (const Case& c : cases) {
    // Reset per case so no override changes the expected JSON.
    SetCommandLine({});
    auto data = InstallerData::initWithString(c.text);
    EXPECT_EQ(ToJson(data->dict()), c.expected_json) << c.name;
  }
}

TEST_F(InstallerDataTest, OtdPiecesOverrideInOrder) {
  const std::string kUtmIsText = Blob(R"({"utm":"plain","edition":"pro"})");
  // Pieces are applied left to right after the blob, so later ones win, and a piece whose path
  // meets the string "plain" is dropped while the rest still apply.
  struct Case {
    const char* name;
    const char* otd;
    std::optional<std::string> text;
    const char* expected_json;
  } cases[] = {
      {"creates objects, empty value", "utm.campaign:spring,edition:", std::nullopt,
       R"({"edition":"","utm":{"campaign":"spring"}})"},
      {"later piece wins", "edition:a,edition:b", std::nullopt, R"({"edition":"b"})"},
      {"value keeps further colons", "k:a:b", std::nullopt, R"({"k":"a:b"})"},
      {"spaces are kept", " k : v ", std::nullopt, R"({" k ":" v "})"},
      {"no colon and empty pieces skipped", "nocolon,,k:v", std::nullopt, R"({"k":"v"})"},
      {"non-object in the way", "utm.source:x,edition:basic", kUtmIsText,
       R"({"edition":"basic","utm":"plain"})"},
      {"final member replaced whatever its kind", "utm:x",
       Blob(R"({"utm":{"a":"b"}})"), R"({"utm":"x"})"},
      {"non-ASCII value reads as empty", "k:\xc3\xa9", std::nullopt, "{}"},
  };
  for (const Case& c : cases) {
    // A value of "\xc3\xa9" is not ASCII, so the whole switch reads as empty and nothing is set.
    SetCommandLine({std::string("--otd=") + c.otd});
    auto data = InstallerData::initWithString(c.text);
    EXPECT_EQ(ToJson(data->dict()), c.expected_json) << c.name;
  }
}

TEST_F(InstallerDataTest, StringForDottedPath) {
  SetCommandLine({});
  auto data = InstallerData::initWithString(
      Blob(R"({"edition":"pro","n":7,"utm":{"campaign":"spring","deep":{"x":"y"}}})"));
  EXPECT_EQ(data->stringForDottedPath("utm.campaign"), "spring");
  EXPECT_EQ(data->stringForDottedPath("utm.deep.x"), "y");
  EXPECT_EQ(data->stringForDottedPath("edition"), "pro");
  // "n" holds a number, "edition.x" passes through a string and "utm" ends at an object, so each
  // returns none.
  EXPECT_EQ(data->stringForDottedPath("n"), std::nullopt);
  EXPECT_EQ(data->stringForDottedPath("utm.medium"), std::nullopt);
  EXPECT_EQ(data->stringForDottedPath("edition.x"), std::nullopt);
  EXPECT_EQ(data->stringForDottedPath("utm"), std::nullopt);
}

TEST_F(InstallerDataTest, HashMismatchIsTheOnlyLoggedDefect) {
  const std::string kJson = R"({"a":"b"})";
  std::string captured;
  testing::internal::CaptureStderr();
  SetCommandLine({});
  // A trailing newline fails decoding and "[1]" fails as a non-object; neither writes anything.
  InstallerData::initWithString(Blob(kJson) + "\n");
  InstallerData::initWithString(Blob("[1]"));
  captured = testing::internal::GetCapturedStderr();
  EXPECT_EQ(captured, "");
  testing::internal::CaptureStderr();
  // Only this call, a hash mismatch, writes the WARNING line naming the source file.
  InstallerData::initWithString(Blob(kJson, Upper(Sha256HexString(kJson))));
  captured = testing::internal::GetCapturedStderr();
  EXPECT_NE(captured.find(":WARNING:desktop/mac/net_installer/InstallerData.cc:"),
            std::string::npos)
      << captured;
  EXPECT_NE(captured.find("] Invalid installer data hash, discarding.\n"), std::string::npos);
}

// An "otd" path of 60,000 components would build a tree that the copy into the update request
// and its destruction cannot walk: it is ignored with an ERROR line, the other pieces apply,
// and a path as deep as the JSON reader allows still does.
TEST_F(InstallerDataTest, OtdPathDeeperThanATreeMayNestIsIgnored) {
  // Builds "k.k.k" with the given number of components.
  auto path_of = [](int components) {
    std::string path = "k";
    for (int i = 1; i < components; ++i) path += ".k";
    return path;
  };
  // The over-deep piece is skipped with an ERROR line while edition:pro, earlier in the same
  // switch, still applies.
  SetCommandLine({"--otd=edition:pro," + path_of(60000) + ":x"});
  testing::internal::CaptureStderr();
  auto data = InstallerData::initWithString(std::nullopt);
  const std::string captured = testing::internal::GetCapturedStderr();
  EXPECT_EQ(ToJson(data->dict()), R"({"edition":"pro"})");
  EXPECT_NE(captured.find(":ERROR:desktop/mac/net_installer/InstallerData.cc:"),
            std::string::npos)
      << captured;
  EXPECT_NE(captured.find("] Ignoring an otd entry nested deeper than 200 levels\n"),
            std::string::npos)
      << captured;

  // Exactly kMaxValueNesting components passes, since only a larger count is refused; the
  // innermost object is {"k":"x"}.
  SetCommandLine({"--otd=" + path_of(base::kMaxValueNesting) + ":x"});
  data = InstallerData::initWithString(std::nullopt);
  EXPECT_EQ(data->stringForDottedPath(path_of(base::kMaxValueNesting)), "x");
  EXPECT_NE(ToJson(data->dict()).find(R"({"k":"x"})"), std::string::npos);
}

TEST_F(InstallerDataTest, SharedHelpers) {
  // Digests are 64 lower-case hex digits, the form a blob's hash must take.
  EXPECT_EQ(Sha256HexString(""),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256HexString("abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

  SetCommandLine({});
  EXPECT_EQ(UpdateServerAddressOverride(), std::nullopt);
  // No override: OCSP 1 | CRL 2 | require-positive 8 = 11.
  EXPECT_EQ(RevocationFlags(), 11u);

  // An empty value still counts as present, dropping the 8 and leaving 3.
  SetCommandLine({"--update-server-address="});
  EXPECT_EQ(UpdateServerAddressOverride(), "");
  EXPECT_EQ(RevocationFlags(), 3u);

  SetCommandLine({"--update-server-address=https://127.0.0.1:8443/u"});
  EXPECT_EQ(UpdateServerAddressOverride(), "https://127.0.0.1:8443/u");
  EXPECT_EQ(RevocationFlags(), 3u);

  // Bytes that are not valid UTF-8 read back as an empty string rather than none.
  SetCommandLine({"--update-server-address=\xff\xfe"});
  EXPECT_EQ(UpdateServerAddressOverride(), "");
}

}  // namespace
