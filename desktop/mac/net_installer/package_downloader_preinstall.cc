// The pre-install configuration (its URL with the campaign query, the fetch and the extensions it
// names) and the tracking query that extension downloads carry.
#include <utility>

#include "build/build_settings.h"
#include "desktop/mac/net_installer/BuildConstants.h"
#include "desktop/mac/net_installer/InstallerData.h"
#include "desktop/mac/net_installer/RequestFactory.h"
#include "desktop/mac/net_installer/package_downloader.h"
#include "desktop/mac/net_installer/package_downloader_internal.h"
#include "platform/base/base64.h"
#include "platform/base/command_line.h"
#include "platform/base/json_reader.h"
#include "platform/base/json_writer.h"
#include "platform/base/logging.h"
#include "platform/base/url.h"

using package_downloader_internal::IsPlainFileName;
using package_downloader_internal::kFailedParsingJson;
using package_downloader_internal::ToLowerASCII;

namespace {

// Command-line switches, read through the process-wide command line. An empty value counts as
// absent: configurationChannel falls back to the update stream, and additionalDataConfigUrl keeps
// the pre-install URL.
constexpr char kConfigUrlSwitch[] = "override-additional-config-url";
constexpr char kConfigChannelSwitch[] = "override-additional-config-channel";

// Log lines written at each step. The fault table in the unit tests searches the log file for
// several of these texts, so changing a text changes what those rows find.
constexpr char kWillStartConfigMessage[] =
    "downloader: will start pre install package download from ";
constexpr char kConfigNoDataMessage[] =
    "downloader: parse preinstall response - invalid response (no data)";
constexpr char kConfigIncorrectFormatMessage[] =
    "downloader: parse preinstall response - incorrect format data";
constexpr char kMissingFieldMessage[] =
    "One of required fields is missing in json component definition";
constexpr char kUnsafeFileNameMessage[] = "Unusable file name in json component definition";
constexpr char kUnknownTypeMessage[] = "Unknown additional package type ";
constexpr char kAlreadyAddedMessage[] = " already added to components' array";
constexpr char kTooManyEntriesMessage[] =
    "downloader: parse preinstall response - too many entries";

// A real configuration names a handful of extensions; each one is a transfer and a file.
constexpr size_t kMaxConfigurationEntries = 100;

// How a missing campaign value reads in the configuration query.
constexpr char kNullText[] = "(null)";
// The only entry type the configuration can add. Any other non-empty type is skipped, which is not
// treated as malformed.
constexpr char kExtensionType[] = "extension";

// Results of parsing one entry or a whole list, returned as int64_t by the member functions. Only
// kEntryMalformed fails the configuration; kEntrySkipped lets the remaining entries be parsed.
enum EntryResult : int64_t { kEntryAdded = 0, kEntrySkipped = 1, kEntryMalformed = 2 };

// A configuration service the override may name: https on the vendor's domain or below it.
bool IsVendorConfigurationUrl(const base::Url& url) {
  // Only a parsed https URL can qualify, so plain http is refused even on the vendor's own host.
  if (!url.is_valid() || url.scheme() != "https") return false;
  std::string host = url.host();
  // A trailing dot names the same host in absolute form, so it is dropped before the comparison
  // and the dotted form matches too.
  if (!host.empty() && host.back() == '.') host.pop_back();
  const std::string domain = KELVO_VENDOR_DOMAIN;
  if (host == domain) return true;
  // A subdomain must end in '.' followed by the domain, with at least one character before that
  // dot. A host that only ends with the domain's letters, or that has the domain in front of
  // another domain, fails this test.
  return host.size() > domain.size() + 1 &&
         host.compare(host.size() - domain.size(), domain.size(), domain) == 0 &&
         host[host.size() - domain.size() - 1] == '.';
}

// |value| escaped as a query value, or "(null)" when there is none.
std::string QueryValue(const std::optional<std::string>& value) {
  // The placeholder text is escaped nowhere and sent as it is, so the service sees "(null)" rather
  // than an empty value. The tests decode exactly this text.
  return value ? base::EscapeQueryParamValue(*value) : std::string(kNullText);
}

// A stable 64-bit hash (FNV-1a) of |text|, for names of unnamed extension files.
uint64_t StableHash(std::string_view text) {
  // Each byte is XORed into the state, which is then multiplied. The result depends only on the
  // URL's text, so the same URL always yields the same file name.
  uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash;
}

}  // namespace

// Builds an object with client (the three utm values) and net_installer (channel, a fixed
// platform, the lower-cased product id and the installer version). The JSON is Base64-encoded and
// returned as a "ref=" query member. If the JSON cannot be written it returns an empty string,
// which createDownloadUrl treats as "no tracking".
std::string BuildExtensionTrackingQuery(const ExtensionTrackingInfo& info) {
  base::DictValue client;
  client.Set("utm_campaign", info.campaign);
  client.Set("utm_medium", info.medium);
  client.Set("utm_source", info.source);
  base::DictValue netInstaller;
  netInstaller.Set("channel", info.channel);
  netInstaller.Set("platform", "mac");
  netInstaller.Set("product", ToLowerASCII(ProductShortId()));
  netInstaller.Set("version", InstallerVersionString());
  base::DictValue tracking;
  tracking.Set("client", std::move(client));
  tracking.Set("net_installer", std::move(netInstaller));
  std::string json;
  if (!base::JSONWriter::Write(base::Value(std::move(tracking)), &json)) return std::string();
  // Base64 has "+", "/" and "=", which a query would misread unescaped.
  return "ref=" + base::EscapeQueryParamValue(base::Base64Encode(json));
}

// The channel switch wins when it is set, and otherwise the installer's update stream is used.
// Both the configuration query and the tracking JSON use this channel, so the one switch changes
// both.
std::string PackageDownloader::configurationChannel() const {
  std::string channel =
      base::CommandLine::ForCurrentProcess()->GetSwitchValueASCII(kConfigChannelSwitch);
  return channel.empty() ? std::string(InstallerUpdateStream()) : channel;
}

std::string PackageDownloader::additionalDataConfigUrl() const {
  // Starts from the pre-install URL given at construction, or an empty one when there is none. An
  // override replaces it only when IsVendorConfigurationUrl accepts it; any other override is
  // ignored without a log line.
  base::Url base = base::Url::Parse(preinstallURL_.value_or(std::string()));
  std::string override =
      base::CommandLine::ForCurrentProcess()->GetSwitchValueASCII(kConfigUrlSwitch);
  if (!override.empty()) {
    base::Url overrideUrl = base::Url::Parse(override);
    if (IsVendorConfigurationUrl(overrideUrl)) base = overrideUrl;
  }
  // Campaign and edition values may be absent and then read "(null)", while product and channel
  // are always present. Every present value is escaped, so "&", "=" and "+" inside a value cannot
  // split or alter the query.
  std::string query =
      "utm_campaign=" + QueryValue(installerData_->stringForDottedPath("utm.campaign")) +
      "&utm_medium=" + QueryValue(installerData_->stringForDottedPath("utm.medium")) +
      "&utm_source=" + QueryValue(installerData_->stringForDottedPath("utm.source")) +
      "&product=" + base::EscapeQueryParamValue(ToLowerASCII(ProductShortId())) +
      "&channel=" + base::EscapeQueryParamValue(configurationChannel()) +
      "&client=netinstaller&edition=" +
      QueryValue(installerData_->stringForDottedPath("edition"));
  // WithQuery replaces whatever query the base URL had, so a query written into an override URL is
  // dropped in favour of the campaign query.
  return base.WithQuery(query).spec();
}

void PackageDownloader::startDownloadAdditionalConfigFromUrl(const std::string& url) {
  // The configuration fetch reuses the main package's record, with its data cleared.
  // currentDownloadData_ is emptied too, so the parse sees only this reply's bytes.
  currentDownloadInfo_ = packageDownloadInfo_;
  currentDownloadInfo_->clearData();
  currentDownloadData_.clear();
  currentState_ = kFetchingConfiguration;
  LOG(INFO) << kWillStartConfigMessage << url;
  startConnectionRequest(CreateRequestWithUserAgent(url));
}

void PackageDownloader::parsePreInstallPackageData() {
  // An empty reply is not an error: the configuration adds nothing and the main package download
  // starts.
  if (currentDownloadData_.empty()) {
    startDownloadMainPackage();
    return;
  }
  std::optional<base::Value> root = base::JSONReader::Read(currentDownloadData_);
  // A reply that is not JSON fails with kChecksumFailed, not kBadReply. The tests show that a
  // retry from that state goes straight to the main package without fetching the configuration
  // again.
  if (!root) {
    LOG(ERROR) << kConfigNoDataMessage;
    failWithState(kChecksumFailed, errorWithCode(3, kFailedParsingJson));
    return;
  }
  // A JSON root that is not a list gives a null list, which counts as nothing added. Only a
  // malformed entry fails the fetch, and it fails with kBadReply.
  if (parseAdditionalConfigJson(root->GetIfList()) == kEntryMalformed) {
    failWithState(kBadReply, errorWithCode(3, kFailedParsingJson));
    return;
  }
  startDownloadMainPackage();
}

int64_t PackageDownloader::parseAdditionalConfigJson(const base::ListValue* list) {
  if (!list) return kEntryAdded;
  // The cap is checked before any entry is read, so an over-long list adds none of its entries.
  // For example, 1000 entries against a cap of 100 add nothing.
  if (list->size() > kMaxConfigurationEntries) {
    LOG(ERROR) << kTooManyEntriesMessage;
    return kEntryMalformed;
  }
  for (const base::Value& entry : *list) {
    const base::DictValue* dict = entry.GetIfDict();
    // A non-object entry or a malformed one aborts the rest of the list. Extensions added by
    // earlier entries stay in components_.
    if (!dict || parseAdditionalConfigEntry(*dict) == kEntryMalformed) {
      LOG(ERROR) << kConfigIncorrectFormatMessage;
      return kEntryMalformed;
    }
  }
  return kEntryAdded;
}

int64_t PackageDownloader::parseAdditionalConfigEntry(const base::DictValue& entry) {
  const std::string* type = entry.FindString("type");
  const std::string* url = entry.FindString("url");
  // A missing, wrongly typed or empty type or url makes the entry malformed. This is stricter than
  // an unknown type, which is only skipped.
  if (!type || type->empty() || !url || url->empty()) {
    LOG(INFO) << kMissingFieldMessage;
    return kEntryMalformed;
  }
  if (*type != kExtensionType) {
    LOG(INFO) << kUnknownTypeMessage;
    return kEntrySkipped;
  }
  // Duplicates are found by exact URL text against every component already listed. In the tests,
  // the owner's extension URL listed again by the configuration is skipped this way.
  for (const auto& component : components_) {
    if (component->url() == *url) {
      LOG(INFO) << "URL: " << *url << kAlreadyAddedMessage;
      return kEntrySkipped;
    }
  }
  std::string fileName;
  const std::string* given = entry.FindString("filename");
  // A name that is given must be a plain name fit for saving, or the whole configuration fails; an
  // empty name counts as not given. For example, "../../evil.crx" fails the configuration.
  if (given && !given->empty()) {
    if (!IsPlainFileName(*given, /*forSaving=*/true)) {
      LOG(INFO) << kUnsafeFileNameMessage;
      return kEntryMalformed;
    }
    fileName = *given;
  } else {
    // Gives, for example, "random_" plus the decimal hash plus ".crx". The tests check only that
    // the part between the prefix and the suffix is all digits.
    fileName = "random_" + std::to_string(StableHash(*url)) + ".crx";
  }
  components_.push_back(DownloadInfo::initWithFilename(std::move(fileName), *url, std::nullopt,
                                                       std::nullopt, 0, DownloadInfo::kExtension));
  return kEntryAdded;
}

void PackageDownloader::setupExtensionTracking() {
  ExtensionTrackingInfo info;
  info.campaign = installerData_->stringForDottedPath("utm.campaign").value_or(std::string());
  info.medium = installerData_->stringForDottedPath("utm.medium").value_or(std::string());
  info.source = installerData_->stringForDottedPath("utm.source").value_or(std::string());
  info.channel = configurationChannel();
  extensionUrlTrackingPart_ = BuildExtensionTrackingQuery(info);
}

std::string PackageDownloader::createDownloadUrl() {
  const std::string& itemUrl = currentDownloadInfo_->url();
  // Only extensions get the tracking query. The package and partner content are requested at their
  // URL unchanged.
  if (currentDownloadInfo_->type() != DownloadInfo::kExtension) return itemUrl;
  // The tracking part is built once, on first use, and kept. An empty result means it could not be
  // built, and the item URL is then used as it is.
  if (!extensionUrlTrackingPart_) setupExtensionTracking();
  if (extensionUrlTrackingPart_->empty()) return itemUrl;
  base::Url url = base::Url::Parse(itemUrl);
  // An item URL that does not parse is sent unchanged, without tracking.
  if (!url.is_valid()) return itemUrl;
  // Appended to the query as it was sent, so the item's own escapes stay as they were.
  std::string query = url.query().empty() ? *extensionUrlTrackingPart_
                                          : url.query() + "&" + *extensionUrlTrackingPart_;
  return url.WithQuery(query).spec();
}
