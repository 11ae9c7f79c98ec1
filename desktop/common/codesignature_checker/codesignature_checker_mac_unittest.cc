/*
 * Exercises the checker against bundles built and signed at run time with a test certificate
 * hierarchy whose anchors are installed for each test. The suite issues two leaf identities once,
 * one carrying the build's team identifier as organizational unit and one carrying another, and
 * every test gets a fresh temporary folder, anchors file and unsigned bundle. Tests sign, spoil or
 * leave bundles unsigned, then capture stderr around each call to assert both the verdict and the
 * shape of the logged line, including its status in parentheses. A separate death test checks that
 * an unknown requirement kind stops the process.
 */
#include "desktop/common/codesignature_checker/codesignature_checker_mac.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "build/build_settings.h"
#include "platform/base/file_util.h"
#include "platform/base/scoped_temp_dir.h"
#include "platform/security/codesign/code_signing_anchors.h"
#include "testing/signing/code_signer.h"
#include "testing/signing/test_bundle.h"

namespace codesignature_checker {
namespace {

void Chmod(const std::filesystem::path& path, mode_t mode) {
  // An ASSERT in a void helper returns only from the helper, so the calling case goes on; the
  // streamed path names the file that failed.
  ASSERT_EQ(0, chmod(path.c_str(), mode)) << path;
}

// Bytes this process has read through read() and its kin so far.
uint64_t BytesRead() {
  std::string io;
  // A failed read is flagged as a test failure but still yields 0 below.
  EXPECT_TRUE(base::ReadFileToString("/proc/self/io", &io));
  const size_t at = io.find("rchar: ");
  // Parses the number after "rchar: ", whose seven characters explain at + 7; a missing field
  // gives 0.
  return at == std::string::npos ? 0 : std::stoull(io.substr(at + 7));
}

class CodeSignatureCheckerTest : public testing::Test {
 protected:
  // Runs once per suite; the PKI and identities are never deleted, so they stay valid for every
  // test.
  static void SetUpTestSuite() {
    pki_ = signing::TestPki::Create().release();
    signing::LeafOptions options;
    // The leaf's organizational unit is what the requirement's subject.OU clause compares, so this
    // identity passes it and other_team_ differs only there.
    options.organizational_unit = KELVO_TEAM_IDENTIFIER;
    team_ = new signing::Identity(pki_->IssueLeaf(options));
    options.organizational_unit = "OTHERTEAM9";
    other_team_ = new signing::Identity(pki_->IssueLeaf(options));
  }

  void SetUp() override {
    ASSERT_TRUE(dir_.CreateUniqueTempDir());
    // The anchors file is written before anchors_ is built from its path; the optional lets that
    // happen after the file exists, and it is destroyed with the fixture.
    ASSERT_TRUE(pki_->WriteAnchors(dir_.GetPath() / "anchors.pem"));
    anchors_.emplace(dir_.GetPath() / "anchors.pem");
    bundle_ = dir_.GetPath() / "Kelvo.app";
    ASSERT_TRUE(signing::CreateTestBundle(bundle_));
  }

  // Runs |check| and returns what it logged.
  template <typename Check>
  static std::string Logged(Check check) {
    // Only stderr is captured, so the assertions look for the logging format's ":ERROR:" and "] "
    // markers there.
    testing::internal::CaptureStderr();
    check();
    return testing::internal::GetCapturedStderr();
  }

  static signing::TestPki* pki_;
  static signing::Identity* team_;
  static signing::Identity* other_team_;
  base::ScopedTempDir dir_;
  std::optional<security::ScopedCodeSigningAnchorsForTesting> anchors_;
  std::filesystem::path bundle_;
};

signing::TestPki* CodeSignatureCheckerTest::pki_ = nullptr;
signing::Identity* CodeSignatureCheckerTest::team_ = nullptr;
signing::Identity* CodeSignatureCheckerTest::other_team_ = nullptr;

TEST_F(CodeSignatureCheckerTest, IntactTeamBundleIsValidWithoutLogLine) {
  ASSERT_TRUE(signing::SignBundle(bundle_, team_));
  bool valid = false;
  EXPECT_EQ(Logged([&] { valid = IsSignatureValid(bundle_.string(), kVendorRequirement); }), "");
  EXPECT_TRUE(valid);
  bool is_signed = false;
  EXPECT_TRUE(IsCodeSigned(bundle_.string(), &is_signed));
  EXPECT_TRUE(is_signed);
}

// Each way of spoiling a signed bundle is refused with one line naming the path and status.
TEST_F(CodeSignatureCheckerTest, ModifiedOrForeignBundlesAreInvalid) {
  struct Case {
    const char* name;
    // Spoil receives the bundle's Contents folder; status is the parenthesised number the log line
    // must end with.
    const signing::Identity* signer;  // Null: ad hoc.
    void (*spoil)(const std::filesystem::path& contents);
    const char* status;
  };
  const Case kCases[] = {
      {"resource changed", team_,
       [](const std::filesystem::path& c) {
         ASSERT_TRUE(base::WriteFile(c / "Resources" / "strings.txt", "changed\n"));
       },
       "(-67054)"},
      {"resource added", team_,
       [](const std::filesystem::path& c) {
         ASSERT_TRUE(base::WriteFile(c / "Resources" / "extra.txt", "x"));
       },
       "(-67054)"},
      {"resource removed", team_,
       [](const std::filesystem::path& c) {
         std::filesystem::remove(c / "Resources" / "strings.txt");
       },
       "(-67054)"},
      {"link retargeted", team_,
       [](const std::filesystem::path& c) {
         std::filesystem::remove(c / "strings");
         // The entry is replaced by a symlink to a path outside the bundle.
         std::filesystem::create_symlink("/etc/passwd", c / "strings");
       },
       "(-67054)"},
      {"made executable", team_,
       [](const std::filesystem::path& c) {
         std::filesystem::permissions(c / "Info.plist", std::filesystem::perms::owner_exec,
                                      std::filesystem::perm_options::add);
       },
       "(-67054)"},
      // Modes that a copy as root would turn into a set-id program or a folder others write to.
      {"setuid executable", team_,
       [](const std::filesystem::path& c) { Chmod(c / "MacOS" / "Kelvo", 04755); }, "(-67054)"},
      {"setgid executable", team_,
       [](const std::filesystem::path& c) { Chmod(c / "MacOS" / "Kelvo", 02755); }, "(-67054)"},
      {"sticky folder", team_,
       [](const std::filesystem::path& c) { Chmod(c / "Resources", 01755); }, "(-67054)"},
      {"folder the group writes to", team_,
       [](const std::filesystem::path& c) { Chmod(c / "MacOS", 0775); }, "(-67054)"},
      {"file anyone writes to", team_,
       [](const std::filesystem::path& c) { Chmod(c / "Resources" / "strings.txt", 0666); },
       "(-67054)"},
      {"Contents anyone writes to", team_,
       [](const std::filesystem::path& c) { Chmod(c, 0777); }, "(-67054)"},
      {"unsealed empty folder", team_,
       [](const std::filesystem::path& c) {
         // Even an empty folder that the signature does not seal is refused.
         ASSERT_TRUE(std::filesystem::create_directory(c / "Resources" / "Extra"));
       },
       "(-67054)"},
      {"unsealed file in the signature folder", team_,
       [](const std::filesystem::path& c) {
         ASSERT_TRUE(base::WriteFile(c / "_CodeSignature" / "payload", "x"));
       },
       "(-67054)"},
      {"manifest edited", team_,
       [](const std::filesystem::path& c) {
         std::string manifest;
         ASSERT_TRUE(base::ReadFileToString(c / "_CodeSignature" / "CodeResources", &manifest));
         // Appending one space alters only the manifest, giving a status different from the
         // resource cases.
         ASSERT_TRUE(base::WriteFile(c / "_CodeSignature" / "CodeResources", manifest + " "));
       },
       "(-67061)"},
      {"other team", other_team_, [](const std::filesystem::path&) {}, "(-67050)"},
      {"ad hoc", nullptr, [](const std::filesystem::path&) {}, "(-67050)"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Each case builds its own bundle in a folder named after the case, so cases share nothing
    // with each other or with bundle_.
    std::filesystem::path bundle = dir_.GetPath() / c.name / "Kelvo.app";
    std::filesystem::create_directories(bundle.parent_path());
    ASSERT_TRUE(signing::CreateTestBundle(bundle));
    ASSERT_TRUE(signing::SignBundle(bundle, c.signer));
    c.spoil(bundle / "Contents");
    // Starts true so a call that never assigns still fails EXPECT_FALSE.
    bool valid = true;
    std::string log = Logged([&] { valid = IsSignatureValid(bundle.string(), kVendorRequirement); });
    EXPECT_FALSE(valid);
    EXPECT_NE(log.find(":ERROR:"), std::string::npos) << log;
    EXPECT_NE(log.find("] Signature invalid: " + bundle.string() + ": "), std::string::npos)
        << log;
    EXPECT_NE(log.find(std::string(c.status) + "\n"), std::string::npos) << log;
    // The first newline being the last character proves exactly one line was logged.
    EXPECT_EQ(log.find('\n'), log.size() - 1) << "one line";
    // A damaged signature still counts as a signature.
    bool is_signed = false;
    EXPECT_TRUE(IsCodeSigned(bundle.string(), &is_signed));
    EXPECT_TRUE(is_signed);
  }
}

// A sealed file grown to 1 TiB (sparse) and an unsealed one of that size are refused from the
// listing alone: neither is read.
TEST_F(CodeSignatureCheckerTest, OversizedFilesAreRefusedBeforeAnyIsRead) {
  // 2^40 bytes, one TiB; ftruncate makes it sparse, so no disk space is used.
  constexpr off_t kHuge = off_t{1} << 40;
  // The first name is a sealed file grown in place; the second does not exist and is created
  // unsealed.
  for (const char* name : {"strings.txt", "huge.bin"}) {
    SCOPED_TRACE(name);
    std::filesystem::path bundle = dir_.GetPath() / name / "Kelvo.app";
    std::filesystem::create_directories(bundle.parent_path());
    ASSERT_TRUE(signing::CreateTestBundle(bundle));
    ASSERT_TRUE(signing::SignBundle(bundle, team_));
    const std::filesystem::path file = bundle / "Contents" / "Resources" / name;
    // O_CREAT without O_TRUNC keeps existing content, which ftruncate then extends.
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    const bool grown = ftruncate(fd, kHuge) == 0;
    close(fd);
    // GTEST_SKIP leaves the whole test, so the remaining name is not tried either.
    if (!grown)
      GTEST_SKIP() << "no sparse file of 1 TiB here";
    const uint64_t before = BytesRead();
    bool valid = true;
    std::string log = Logged([&] { valid = IsSignatureValid(bundle.string(), kVendorRequirement); });
    // Under 2^20 bytes read, far below the file's 2^40, shows the contents were not scanned.
    EXPECT_LT(BytesRead() - before, uint64_t{1} << 20);
    EXPECT_FALSE(valid);
    EXPECT_NE(log.find("] Signature invalid: " + bundle.string() + ": "), std::string::npos)
        << log;
    EXPECT_NE(log.find("(-67054)"), std::string::npos) << log;
  }
}

TEST_F(CodeSignatureCheckerTest, AnchorsOtherThanOursAreNotTrusted) {
  // Same organizational unit as team_, but its root is not among the anchors SetUp installed, so
  // the signature fails on trust alone.
  std::unique_ptr<signing::TestPki> stranger = signing::TestPki::Create();
  signing::LeafOptions options;
  options.organizational_unit = KELVO_TEAM_IDENTIFIER;
  signing::Identity lookalike = stranger->IssueLeaf(options);
  ASSERT_TRUE(signing::SignBundle(bundle_, &lookalike));
  // The literal 0 is kVendorRequirement's value.
  std::string log = Logged([&] { EXPECT_FALSE(IsSignatureValid(bundle_.string(), 0)); });
  EXPECT_NE(log.find("(-67050)"), std::string::npos) << log;
}

TEST_F(CodeSignatureCheckerTest, UnsignedCodeIsCodeButNotSigned) {
  // Both the bundle and its main executable are left unsigned by CreateTestBundle.
  for (const std::filesystem::path& path : {bundle_, bundle_ / "Contents" / "MacOS" / "Kelvo"}) {
    SCOPED_TRACE(path);
    bool is_signed = true;
    // Unsigned code is not a failure for IsCodeSigned, so it logs nothing.
    EXPECT_EQ(Logged([&] { EXPECT_TRUE(IsCodeSigned(path.string(), &is_signed)); }), "");
    EXPECT_FALSE(is_signed);
    std::string log = Logged([&] { EXPECT_FALSE(IsSignatureValid(path.string(), 0)); });
    EXPECT_NE(log.find("Signature invalid: " + path.string() + ": "), std::string::npos) << log;
    EXPECT_NE(log.find("(-67062)"), std::string::npos) << log;
  }
}

TEST_F(CodeSignatureCheckerTest, AdHocSignatureIsSignedButNotValid) {
  std::filesystem::path helper = bundle_ / "Contents" / "MacOS" / "kelvo_updateinstaller";
  // The helper gets its own ad hoc signature before the bundle is signed ad hoc around it.
  ASSERT_TRUE(signing::SignFile(helper, nullptr));
  ASSERT_TRUE(signing::SignBundle(bundle_, nullptr));
  for (const std::filesystem::path& path : {bundle_, helper}) {
    SCOPED_TRACE(path);
    bool is_signed = false;
    EXPECT_TRUE(IsCodeSigned(path.string(), &is_signed));
    EXPECT_TRUE(is_signed);
    // Logged is used only to keep the expected error line out of the test output.
    Logged([&] { EXPECT_FALSE(IsSignatureValid(path.string(), 0)); });
  }
}

TEST_F(CodeSignatureCheckerTest, MissingPathMakesNoCode) {
  // This path is never created.
  std::string missing = (dir_.GetPath() / "nothing.app").string();
  bool is_signed = true;
  std::string log = Logged([&] { EXPECT_FALSE(IsCodeSigned(missing, &is_signed)); });
  EXPECT_TRUE(is_signed) << "left as the caller set it";
  EXPECT_NE(log.find(":ERROR:"), std::string::npos);
  EXPECT_NE(log.find("] Can't create static code for path " + missing + ": "), std::string::npos)
      << log;
  // Exactly one line, ending the capture.
  EXPECT_EQ(log.find('\n'), log.size() - 1);
  log = Logged([&] { EXPECT_FALSE(IsSignatureValid(missing, 0)); });
  EXPECT_NE(log.find("Can't create static code for path "), std::string::npos);
}

TEST_F(CodeSignatureCheckerTest, SignedHelperFileAndItsModification) {
  std::filesystem::path helper = bundle_ / "Contents" / "MacOS" / "kelvo_updateinstaller";
  ASSERT_TRUE(signing::SignFile(helper, team_));
  EXPECT_EQ(Logged([&] { EXPECT_TRUE(IsSignatureValid(helper.string(), 0)); }), "");
  // The signed helper is a resource of the bundle signed after it.
  ASSERT_TRUE(signing::SignBundle(bundle_, team_));
  EXPECT_EQ(Logged([&] { EXPECT_TRUE(IsSignatureValid(bundle_.string(), 0)); }), "");

  std::string bytes;
  ASSERT_TRUE(base::ReadFileToString(helper, &bytes));
  // Changing the third byte alters the signed executable content, which gives a status different
  // from the resource cases; the helper must be at least three bytes long.
  bytes[2] = 'X';
  ASSERT_TRUE(base::WriteFile(helper, bytes));
  std::string log = Logged([&] { EXPECT_FALSE(IsSignatureValid(helper.string(), 0)); });
  EXPECT_NE(log.find("Signature invalid: " + helper.string() + ": "), std::string::npos) << log;
  EXPECT_NE(log.find("(-67061)"), std::string::npos) << log;
  bool is_signed = false;
  EXPECT_TRUE(IsCodeSigned(helper.string(), &is_signed));
  EXPECT_TRUE(is_signed);
}

TEST_F(CodeSignatureCheckerTest, RequirementNamesTheBuildsTeam) {
  // Must equal kVendorRequirementPrefix followed by the quoted team identifier.
  EXPECT_EQ(VendorRequirementText(),
            "anchor apple generic and certificate 1[field.1.2.840.113635.100.6.2.6] exists and "
            "certificate leaf[field.1.2.840.113635.100.6.1.13] exists and certificate "
            "leaf[subject.OU] = \"" KELVO_TEAM_IDENTIFIER "\"");
}

TEST(CodeSignatureCheckerDeathTest, UnknownRequirementKindStops) {
  // No fixture is needed: the CHECK on the kind fires before the path is used.
  EXPECT_DEATH(IsSignatureValid("/", 1), "unknown requirement kind");
}

}  // namespace
}  // namespace codesignature_checker
