/*
 * Builds the signed browser package a run installs and scripts the fake vendor server to answer
 * each endpoint a silent run calls. The update reply names the package's URL on the update host,
 * with the SHA-256 and size of the exact bytes served at kPackagePath. The configuration names one
 * extension on the add-ons host, and each download route answers with a fixed body.
 */
#include "testing/e2e/vendor_routes.h"

#include "build/build_settings.h"
#include "nlohmann/json.hpp"
#include "platform/base/file_util.h"
#include "platform/base/sha2.h"
#include "testing/browser_fixture/browser_bundle.h"
#include "testing/package_builder/package_builder.h"

namespace e2e {
namespace {

using testing::FakeReply;

constexpr char kConfigExtensionPath[] = "/ext/config_ext.crx";
constexpr char kFixedExtensionPath[] =
    "/extensions/download/0a1b2c3d4e5f60718293a4b5c6d7e8f901234567/";

FakeReply Bytes(std::string body) {
  FakeReply reply;
  reply.body = std::move(body);
  return reply;
}

}  // namespace

// The test server's certificate names the vendor's known hosts only: the package comes from
// the update host.
std::string PackageURL() { return std::string("https://" KELVO_UPDATE_HOST) + kPackagePath; }

std::string WelcomeURL() { return "https://" KELVO_WEB_HOST "/welcome"; }

// Each step runs only if the one before it succeeded, and the first failure returns false;
// |package| is filled only by the last step.
bool BuildSignedPackage(const std::filesystem::path& dir, const std::string& bundleIdentifier,
                        const signing::Identity& signer, bool tampered, std::string* package) {
  fixtures::BrowserBundleOptions options;
  options.bundle_identifier = bundleIdentifier;
  options.identity = &signer;
  const std::filesystem::path bundle = dir / "Kelvo.app";
  // The extra file is written after CreateBrowserBundle has signed the bundle, so with |tampered|
  // the packed app carries a file its signature does not cover.
  return base::CreateDirectories(dir) && fixtures::CreateBrowserBundle(bundle, options) &&
         (!tampered || base::WriteFile(bundle / "Contents/Resources/added.txt", "not signed")) &&
         fixtures::BuildPackage(bundle, "Kelvo.app", dir / "kelvo.tar.xz") &&
         base::ReadFileToString(dir / "kelvo.tar.xz", package);
}

void RouteVendor(testing::FakeVendorServer* server, const std::string& package) {
  // The checksum is the lowercase hex SHA-256 of |package| itself, and installer_size is its
  // length in bytes, so both match what the package route serves.
  const nlohmann::json reply = {
      {"installer", PackageURL()},
      {"installer_filename", "kelvo.tar.xz"},
      {"installer_checksum", base::HexEncodeLower(base::SHA256HashString(package))},
      {"installer_size", package.size()},
      {"url_welcome", WelcomeURL()},
      {"components", nlohmann::json::array()}};
  const nlohmann::json config = nlohmann::json::array(
      {{{"type", "extension"},
        {"url", std::string("https://" KELVO_ADDONS_HOST) + kConfigExtensionPath},
        {"filename", kConfigExtension}}});
  // The body is built by concatenation, giving {"country":"DE"} from kCountry.
  server->Route("GET", "/me/", FakeReply::Json(std::string(R"({"country":")") + kCountry + "\"}"));
  server->Route("POST", kUpdatePath, FakeReply::Json(reply.dump()));
  server->Route("GET", "/v0/config", FakeReply::Json(config.dump()));
  server->Route("GET", kPackagePath, Bytes(package));
  server->Route("GET", kConfigExtensionPath, Bytes(kConfigExtensionBytes));
  server->Route("GET", kFixedExtensionPath, Bytes("fixed extension"));
  server->Route("POST", kFeedbackPath, FakeReply::Json("{}"));
  server->Route("POST", kTelemetryPath, FakeReply::Error(201, ""));
}

}  // namespace e2e
