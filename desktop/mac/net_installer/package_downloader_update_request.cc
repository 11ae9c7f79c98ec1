// The update request (tracking data, platform and product, hashed and Base64-framed) and the
// records made from its reply.
#include <utility>

#include "desktop/mac/net_installer/InstallerData.h"
#include "desktop/mac/net_installer/PlatformInfoProvider.h"
#include "desktop/mac/net_installer/RequestFactory.h"
#include "desktop/mac/net_installer/package_downloader.h"
#include "desktop/mac/net_installer/package_downloader_internal.h"
#include "platform/base/base64.h"
#include "platform/base/json_reader.h"
#include "platform/base/json_writer.h"
#include "platform/base/logging.h"

using package_downloader_internal::IsPlainFileName;
using package_downloader_internal::kFailedFetchingURL;
using package_downloader_internal::kFailedParsingJson;
using package_downloader_internal::PackageFileType;

namespace {

constexpr char kWillSendRequestMessage[] = "downloader: will send request...";
constexpr char kInvalidRequestMessage[] = "downloader: send request - invalid request";
constexpr char kWillParseResponseMessage[] = "downloader: will parse response... (size: ";
constexpr char kNoDataMessage[] = "downloader: parse response - invalid response (no data)";
constexpr char kCorruptedDataMessage[] =
    "downloader: parse response - invalid response (corrupted data)";
constexpr char kTooManyComponentsMessage[] =
    "downloader: parse response - invalid response (too many components)";

// A real reply names a handful of components; each one is a transfer and a file of its own.
constexpr size_t kMaxComponents = 100;

constexpr char kStableStream[] = "Stable";
constexpr char kProductName[] = "Kelvo";

// A size the reply gives as a 32-bit integer, sign-extended as the record keeps it.
uint64_t SizeFromInt(int size) { return static_cast<uint64_t>(static_cast<int64_t>(size)); }

// Each getter of a fresh PlatformInfoProvider is read once, into the dictionary that sendRequest
// nests under "system".
base::DictValue PlatformDescription() {
  PlatformInfoProvider info;
  base::DictValue platform;
  platform.Set("opsys", info.GetOpsys());
  platform.Set("opsys-arch", info.GetOpsysArch());
  platform.Set("opsys-version", info.GetOpsysVersion());
  platform.Set("arch", info.GetArch());
  platform.Set("package", info.GetPackageType());
  platform.Set("physical-memory-mb", info.GetPhysicalMemoryMb());
  return platform;
}

}  // namespace

// Builds the body from a copy of the installer data plus "system" and "product", and POSTs it to
// updateURL_. The reply bytes are collected in currentDownloadData_ for parseResponse. If the JSON
// cannot be written, the request fails with code 2 and no connection is started.
void PackageDownloader::sendRequest() {
  if (std::shared_ptr<PackageDownloaderDelegate> delegate = delegate_.lock()) {
    delegate->didInitDownload();
  }
  LOG(INFO) << kWillSendRequestMessage;

  base::DictValue system;
  system.Set("platform", PlatformDescription());
  // fileType_ is set again on every request, before any reply to it can be parsed.
  fileType_ = PackageFileType();
  base::DictValue product;
  // The stable stream sends the bare product name. Any other stream appends a space and its own
  // name: stream "Beta" gives the product name followed by " Beta".
  product.Set("name", updateStream_ == kStableStream
                          ? std::string(kProductName)
                          : std::string(kProductName) + " " + updateStream_);

  base::DictValue body;
  // The installer data is copied first, so a "system" or "product" key in it is replaced by the
  // two Set calls below.
  for (const auto& [key, value] : installerData_->dict()) body.Set(key, value.Clone());
  body.Set("system", std::move(system));
  body.Set("product", std::move(product));
  base::Value bodyValue(std::move(body));

  std::string json;
  if (!base::JSONWriter::Write(bodyValue, &json)) {
    LOG(ERROR) << kInvalidRequestMessage;
    failWithState(kBadReply, errorWithCode(2, kFailedFetchingURL));
    return;
  }
  // parseResponse starts the config download instead of the main package whenever
  // additional_data_config_url_ holds a value.
  if (preinstallURL_) additional_data_config_url_ = additionalDataConfigUrl();

  foundation::URLRequest request = CreateRequestWithUserAgent(updateURL_);
  request.setHTTPMethod("POST");
  // The body is the Base64 of "<SHA-256 hex of json>:<json>", so the digest covers exactly the
  // JSON text that is sent.
  request.setHTTPBody(base::Base64Encode(Sha256HexString(json) + ":" + json));

  // Cleared before the connection starts, so bytes from an earlier reply do not end up in this
  // one.
  currentDownloadData_.clear();
  currentState_ = kRequesting;
  if (std::shared_ptr<PackageDownloaderDelegate> delegate = delegate_.lock()) {
    delegate->didStartDownloadURLFetchWithData(bodyValue.GetDict());
  }
  startConnectionRequest(request);
}

// Steps in order: read the JSON, cap the component count, build the main record, then the
// components plus the delegate's extras. It fails if the main record is missing, and otherwise
// starts the next download.
void PackageDownloader::parseResponse() {
  LOG(INFO) << kWillParseResponseMessage << currentDownloadData_.size() << ")";
  std::optional<base::Value> root = base::JSONReader::Read(currentDownloadData_);
  if (!root) {
    LOG(ERROR) << kNoDataMessage;
    failWithState(kBadReply, errorWithCode(3, kFailedParsingJson));
    return;
  }
  if (const base::DictValue* reply = root->GetIfDict()) {
    const base::ListValue* components = reply->FindList("components");
    // The cap is checked before any record is built. A reply with 101 components fails at once,
    // while a missing or non-list "components" passes.
    if (components && components->size() > kMaxComponents) {
      LOG(ERROR) << kTooManyComponentsMessage;
      failWithState(kBadReply, errorWithCode(3, kFailedParsingJson));
      return;
    }
  }
  // Components are filled even when this is null. The check below still stops the flow in that
  // case.
  packageDownloadInfo_ = newDownloadInfoFromJSON(*root);
  if (const base::DictValue* reply = root->GetIfDict()) {
    components_ = newComponentsInfoFromJSON(reply->FindList("components"));
    if (std::shared_ptr<PackageDownloaderDelegate> delegate = delegate_.lock()) {
      // The delegate's extras go after the reply's components, and null entries are skipped.
      for (auto& component : delegate->additionalDownloadComponents()) {
        if (component) components_.push_back(std::move(component));
      }
    }
  }
  if (!packageDownloadInfo_) {
    LOG(ERROR) << kCorruptedDataMessage;
    failWithState(kBadReply, errorWithCode(3, kFailedParsingJson));
    return;
  }
  if (additional_data_config_url_) {
    startDownloadAdditionalConfigFromUrl(*additional_data_config_url_);
  } else {
    startDownloadMainPackage();
  }
}

// static
std::shared_ptr<DownloadInfo> PackageDownloader::newDownloadInfoFromJSON(const base::Value& root) {
  // Returns null unless the root is a dictionary with all five keys of the right types.
  const base::DictValue* reply = root.GetIfDict();
  if (!reply) return nullptr;
  const std::string* url = reply->FindString("installer");
  const std::string* fileName = reply->FindString("installer_filename");
  const std::string* checksum = reply->FindString("installer_checksum");
  std::optional<int> size = reply->FindInt("installer_size");
  const std::string* welcomeURL = reply->FindString("url_welcome");
  if (!url || !fileName || !checksum || !size || !welcomeURL) return nullptr;
  // The main package name is checked with forSaving false, while components use forSaving true.
  if (!IsPlainFileName(*fileName, /*forSaving=*/false)) return nullptr;
  // SizeFromInt sign-extends the size, so an "installer_size" of -1 becomes 18446744073709551615.
  return DownloadInfo::initWithFilename(*fileName, *url, *checksum, *welcomeURL,
                                        SizeFromInt(*size), DownloadInfo::kMainPackage);
}

// static
DownloadInfoList PackageDownloader::newComponentsInfoFromJSON(const base::ListValue* components) {
  // A null list gives an empty result. Entries that are rejected are dropped, and the rest keep
  // their order.
  DownloadInfoList records;
  if (!components) return records;
  for (const base::Value& entry : *components) {
    if (std::shared_ptr<DownloadInfo> record = newComponentInfoFromJSON(entry)) {
      records.push_back(std::move(record));
    }
  }
  return records;
}

// static
std::shared_ptr<DownloadInfo> PackageDownloader::newComponentInfoFromJSON(
    const base::Value& entry) {
  const base::DictValue* component = entry.GetIfDict();
  if (!component) return nullptr;
  const std::string* url = component->FindString("location");
  const std::string* fileName = component->FindString("filename");
  const std::string* type = component->FindString("type");
  if (!url || !fileName || !type || !IsPlainFileName(*fileName, /*forSaving=*/true)) {
    return nullptr;
  }
  int32_t recordType;
  // Only the types "extension" and "partner_content" make a record, and any other type drops the
  // entry.
  if (*type == "extension") {
    recordType = DownloadInfo::kExtension;
  } else if (*type == "partner_content") {
    recordType = DownloadInfo::kPartnerContent;
  } else {
    return nullptr;
  }
  const std::string* checksum = component->FindString("checksum");
  std::optional<int> size = component->FindInt("size");
  // Partner content is only taken with both its checksum and its size.
  if (recordType == DownloadInfo::kPartnerContent && !(checksum && size)) return nullptr;
  // Components never carry a welcome URL. An extension without a checksum gets nullopt, and one
  // without a size gets 0.
  return DownloadInfo::initWithFilename(
      *fileName, *url, checksum ? std::optional<std::string>(*checksum) : std::nullopt,
      std::nullopt, size ? SizeFromInt(*size) : 0, recordType);
}
