/*
 * Tests that Requirement parses only its understood forms, and that StaticCode judges bundles
 * signed in a temporary folder. A test PKI issues the signing leaves, and its anchors replace the
 * code-signing anchors for the life of each fixture. Each case of the leaf test signs a fresh
 * bundle in a folder of its own.
 */
#include "platform/security/codesign/static_code.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/base/scoped_temp_dir.h"
#include "platform/security/codesign/code_signing_anchors.h"
#include "platform/security/codesign/requirement.h"
#include "testing/signing/code_signer.h"
#include "testing/signing/test_bundle.h"

namespace security {
namespace {

// The requirement asks for the Developer ID marker on the certificate one above the leaf, the leaf
// marker, and the team TEAMTEAM01 as the leaf's OU.
constexpr char kRequirement[] =
    "anchor apple generic and certificate 1[field.1.2.840.113635.100.6.2.6] exists and "
    "certificate leaf[field.1.2.840.113635.100.6.1.13] exists and certificate "
    "leaf[subject.OU] = \"TEAMTEAM01\"";

TEST(RequirementTest, ParsesOnlyTheUnderstoodForms) {
  struct Case {
    const char* text;
    bool parses;
  };
  // Refused forms include a trailing "and", an "or", an unquoted or unterminated value, a named
  // OID, a missing "exists", an unknown position and an unknown clause.
  const Case kCases[] = {
      {kRequirement, true},
      {"anchor apple generic", true},
      {"certificate root[field.1.2.3] exists", true},
      {"certificate 2[subject.OU] = \"X\"", true},
      {"", false},
      {"anchor apple", false},
      {"anchor apple generic and", false},
      {"anchor apple generic or anchor apple generic", false},
      {"certificate leaf[subject.CN] = \"X\"", false},
      {"certificate leaf[subject.OU] = X", false},
      {"certificate leaf[subject.OU] = \"unterminated", false},
      {"certificate leaf[field.codeSigning] exists", false},
      {"certificate leaf[field.1.2.3]", false},
      {"certificate middle[field.1.2.3] exists", false},
      {"identifier \"com.example\"", false},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(Requirement::CreateWithString(c.text) != nullptr, c.parses) << c.text;
}

class StaticCodeTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.CreateUniqueTempDir());
    pki_ = signing::TestPki::Create();
    // The anchors file must exist before the scoped override that reads it is made.
    ASSERT_TRUE(pki_->WriteAnchors(dir_.GetPath() / "anchors.pem"));
    anchors_ = std::make_unique<ScopedCodeSigningAnchorsForTesting>(dir_.GetPath() / "anchors.pem");
    requirement_ = Requirement::CreateWithString(kRequirement);
    ASSERT_TRUE(requirement_);
  }

  // The status of the full check of a bundle signed by a leaf made with |options|.
  OSStatus CheckBundleSignedWith(const signing::LeafOptions& options) {
    // |count_| gives each call its own folder, b1, b2 and so on, so bundles from earlier cases
    // never mix.
    std::filesystem::path bundle = dir_.GetPath() / ("b" + std::to_string(++count_)) / "K.app";
    std::filesystem::create_directories(bundle.parent_path());
    EXPECT_TRUE(signing::CreateTestBundle(bundle));
    signing::Identity identity = pki_->IssueLeaf(options);
    EXPECT_TRUE(signing::SignBundle(bundle, &identity));
    OSStatus status = 1;
    std::unique_ptr<StaticCode> code = StaticCode::CreateWithPath(bundle, &status);
    EXPECT_TRUE(code);
    return code->CheckValidity(kSecCSCheckAllArchitectures, requirement_.get());
  }

  base::ScopedTempDir dir_;
  std::unique_ptr<signing::TestPki> pki_;
  std::unique_ptr<ScopedCodeSigningAnchorsForTesting> anchors_;
  std::unique_ptr<Requirement> requirement_;
  int count_ = 0;
};

// The leaf's usage, markers and critical extensions decide, one property at a time.
TEST_F(StaticCodeTest, LeafPropertiesAgainstTheRequirement) {
  struct Case {
    const char* name;
    signing::LeafOptions options;
    OSStatus status;
  };
  auto leaf = [](bool code_signing, bool marker, const char* extra, const char* ou) {
    signing::LeafOptions options;
    options.organizational_unit = ou;
    options.code_signing_usage = code_signing;
    options.leaf_marker = marker;
    options.extra_critical_oid = extra;
    return options;
  };
  // Each failing leaf still signs validly but breaks one clause. Without code-signing usage, the
  // chain does not count as anchored. Without the marker, the "exists" clause fails. With another
  // unknown critical extension, verification fails. An OU of TEAMTEAM012 shows that the OU is
  // compared whole, not as a prefix.
  const Case kCases[] = {
      {"developer id of the team", leaf(true, true, "", "TEAMTEAM01"), errSecSuccess},
      {"no code-signing usage", leaf(false, true, "", "TEAMTEAM01"), errSecCSReqFailed},
      {"no leaf marker", leaf(true, false, "", "TEAMTEAM01"), errSecCSReqFailed},
      {"another unknown critical extension", leaf(true, true, "1.3.6.1.4.1.99999.1", "TEAMTEAM01"),
       errSecCSReqFailed},
      {"other team", leaf(true, true, "", "TEAMTEAM02"), errSecCSReqFailed},
      {"team as a prefix", leaf(true, true, "", "TEAMTEAM012"), errSecCSReqFailed},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(CheckBundleSignedWith(c.options), c.status) << c.name;
}

TEST_F(StaticCodeTest, OnlyDirectoriesAndFilesAreCode) {
  OSStatus status = 0;
  EXPECT_FALSE(StaticCode::CreateWithPath(dir_.GetPath() / "missing", &status));
  EXPECT_EQ(status, errSecCSStaticCodeNotFound);
  // /dev/null is a character device, neither a directory nor a regular file.
  EXPECT_FALSE(StaticCode::CreateWithPath("/dev/null", &status));
  EXPECT_EQ(status, errSecCSStaticCodeNotFound);
  // The temporary folder is accepted as a bundle even though it holds no signature.
  EXPECT_TRUE(StaticCode::CreateWithPath(dir_.GetPath(), &status));
  EXPECT_EQ(status, errSecSuccess);
}

TEST_F(StaticCodeTest, UnsealedContentBesideContentsIsRefused) {
  std::filesystem::path bundle = dir_.GetPath() / "K.app";
  ASSERT_TRUE(signing::CreateTestBundle(bundle));
  signing::LeafOptions options;
  options.organizational_unit = "TEAMTEAM01";
  signing::Identity identity = pki_->IssueLeaf(options);
  ASSERT_TRUE(signing::SignBundle(bundle, &identity));
  OSStatus status = 0;
  std::unique_ptr<StaticCode> code = StaticCode::CreateWithPath(bundle, &status);
  ASSERT_TRUE(code);
  EXPECT_EQ(code->CheckValidity(kSecCSCheckAllArchitectures, requirement_.get()), errSecSuccess);
  // A folder beside Contents is absent from the signed manifest, so the resource comparison fails
  // while the signature still holds.
  std::filesystem::create_directory(bundle / "Extra");
  EXPECT_EQ(code->CheckValidity(kSecCSCheckAllArchitectures, requirement_.get()),
            errSecCSBadResource);
  // The basic check reads the signature only.
  EXPECT_EQ(code->CheckValidity(kSecCSDoNotValidateExecutable | kSecCSDoNotValidateResources,
                                nullptr),
            errSecSuccess);
}

}  // namespace
}  // namespace security
