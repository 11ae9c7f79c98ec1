// The country lookup.
#include "desktop/mac/net_installer/geolocation.h"

#include <array>
#include <utility>

#include "desktop/mac/net_installer/BuildConstants.h"
#include "desktop/mac/net_installer/RequestFactory.h"
#include "desktop/mac/net_installer/ServerTrustChallenge.h"
#include "platform/base/json_reader.h"
#include "platform/base/logging.h"
#include "platform/base/task_runner.h"
#include "platform/base/url.h"
#include "platform/base/values.h"
#include "platform/foundation/net/url_session_configuration.h"

namespace {

constexpr char kErrorDomain[] = "NetInstallerGeolocationError";
constexpr char kFailureReasonKey[] = "failure_reason";
constexpr char kFailedToGeolocate[] = "Failed to geolocate in the NI";
constexpr char kRedirectFailedMessage[] = "downloader: redirect did fail";
constexpr char kConnectionFailedMessage[] = "geolocation: did fail - connection fail";
constexpr char kWillParseMessage[] = "geolocation: will parse response...";
constexpr char kChallengeMessage[] = "geolocalization: authentication challenge...";
constexpr char kTooLongMessage[] = "geolocation: reply too long - cancelled";
constexpr char kPowerAssertionName[] = "Geolocating";
constexpr char kCountryKey[] = "country";
// Seconds: the request timeout set on the lookup.
constexpr double kGeolocationTimeoutInterval = 5.0;
// The reply is a small JSON object; a body past this is not one, and is not waited for.
constexpr size_t kMaxReplyBytes = 64 * 1024;

// Codes the lookup service gives for addresses that belong to no country (anonymous proxies,
// satellite links, regions), compared before upper-casing.
constexpr std::array<std::string_view, 6> kNoCountryCodes = {"A1", "A2", "A6", "AP", "EU", "O1"};

}  // namespace

// The service URL is parsed and re-serialized here, then parsed again in initWithDelegate.
std::shared_ptr<Geolocation> Geolocation::init(std::weak_ptr<GeolocationDelegate> delegate) {
  return initWithDelegate(std::move(delegate), base::Url::Parse(GeolocationServiceURL()).spec());
}

std::shared_ptr<Geolocation> Geolocation::initWithDelegate(
    std::weak_ptr<GeolocationDelegate> delegate, const std::string& serverURL) {
  // The object must already be owned by a shared_ptr before sendRequest runs, because
  // startConnectionRequest passes shared_from_this() as the session delegate. Calling it from the
  // constructor would throw.
  std::shared_ptr<Geolocation> geolocation(
      new Geolocation(std::move(delegate), base::Url::Parse(serverURL)));
  geolocation->sendRequest();
  return geolocation;
}

Geolocation::Geolocation(std::weak_ptr<GeolocationDelegate> delegate, base::Url serverURL)
    : delegate_(std::move(delegate)), serverURL_(std::move(serverURL)) {}

// Releases the no-idle-sleep assertion only if completion has not already released and zeroed it.
Geolocation::~Geolocation() {
  if (powerBlock_ != 0) (void)foundation::IOPMAssertionRelease(powerBlock_);
}

// static
foundation::ErrorRef Geolocation::errorWithCode(int64_t code, const std::string& description) {
  return foundation::MakeError(kErrorDomain, static_cast<int>(code),
                               {{kFailureReasonKey, description}});
}

// The buffer is cleared so a reused object does not parse a previous reply's bytes.
void Geolocation::sendRequest() {
  foundation::URLRequest request = CreateRequestWithUserAgent(serverURL_);
  request.setTimeoutInterval(kGeolocationTimeoutInterval);
  request.setHTTPMethod("GET");
  currentDownloadData_.clear();
  startConnectionRequest(request);
}

void Geolocation::startConnectionRequest(const foundation::URLRequest& request) {
  // The result is not examined: a lookup without the assertion still runs.
  (void)foundation::IOPMAssertionCreateWithName(foundation::kIOPMAssertionTypeNoIdleSleep,
                                                foundation::kIOPMAssertionLevelOn,
                                                kPowerAssertionName, &powerBlock_);
  // The session calls back into this object on the current task runner, so callbacks are
  // serialized with the caller's loop.
  session_ = foundation::URLSession::sessionWithConfiguration(
      foundation::URLSessionConfiguration::defaultSessionConfiguration(), shared_from_this(),
      base::GetCurrentTaskRunner());
  session_->dataTaskWithRequest(request)->resume();
}

void Geolocation::didReceiveData(foundation::URLSession* /*session*/,
                                 foundation::URLSessionTask* task, const std::string& data) {
  // Once the cap is exceeded, later chunks are dropped while the cancel completes.
  if (tooLong_) return;
  // For example, 60000 buffered bytes plus an 8000-byte chunk makes 68000, which is over 65536, so
  // the task is cancelled and nothing is appended.
  if (currentDownloadData_.size() + data.size() > kMaxReplyBytes) {
    LOG(ERROR) << kTooLongMessage;
    tooLong_ = true;
    // Cancelling leads to didCompleteWithError, where tooLong_ turns the result into a failure
    // whatever error the session reports.
    task->cancel();
    return;
  }
  currentDownloadData_ += data;
}

void Geolocation::willPerformHTTPRedirection(foundation::URLSession* /*session*/,
                                             foundation::URLSessionTask* /*task*/,
                                             const foundation::HTTPURLResponse& /*response*/,
                                             foundation::URLRequest /*new_request*/,
                                             foundation::RedirectCompletionHandler completion) {
  // Refusing makes the redirect reply itself the answer, which then parses to no country.
  LOG(ERROR) << kRedirectFailedMessage;
  std::move(completion)(std::nullopt);
}

void Geolocation::didReceiveChallenge(foundation::URLSession* /*session*/,
                                      foundation::URLSessionTask* /*task*/,
                                      const foundation::URLAuthenticationChallenge& challenge,
                                      foundation::ChallengeCompletionHandler completion) {
  AnswerServerTrustChallenge(challenge, std::move(completion), kChallengeMessage);
}

void Geolocation::didCompleteWithError(foundation::URLSession* /*session*/,
                                       foundation::URLSessionTask* /*task*/,
                                       foundation::ErrorRef error) {
  // Zeroing the handle keeps the destructor from releasing it a second time.
  if (powerBlock_ != 0) {
    (void)foundation::IOPMAssertionRelease(powerBlock_);
    powerBlock_ = 0;
  }
  // Transport errors and oversize replies both produce code 1 with the same reason. The delegate
  // is told only if it is still alive.
  if (error || tooLong_) {
    foundation::ErrorRef failure = errorWithCode(1, kFailedToGeolocate);
    LOG(ERROR) << kConnectionFailedMessage;
    if (std::shared_ptr<GeolocationDelegate> delegate = delegate_.lock()) {
      delegate->didGeolocationFailWithError(std::move(failure));
    }
    return;
  }
  parseResponse();
}

// Finishing does not imply a country. An unusable reply leaves country_ untouched and still
// reports didGeolocationFinish.
void Geolocation::parseResponse() {
  LOG(INFO) << kWillParseMessage;
  if (std::optional<std::string> country = ParseGeolocationCountry(currentDownloadData_)) {
    country_ = std::move(country);
  }
  if (std::shared_ptr<GeolocationDelegate> delegate = delegate_.lock()) {
    delegate->didGeolocationFinish();
  }
}

// Traced: {"country":"pl"} gives "PL"; "EU" matches the no-country list and gives nullopt; "usa"
// fails the length check; a non-string or empty value gives nullopt.
std::optional<std::string> ParseGeolocationCountry(std::string_view json) {
  std::optional<base::Value> root = base::JSONReader::Read(json);
  if (!root || !root->is_dict()) return std::nullopt;
  const std::string* country = root->GetDict().FindString(kCountryKey);
  if (!country || country->empty()) return std::nullopt;
  for (std::string_view excluded : kNoCountryCodes) {
    if (*country == excluded) return std::nullopt;
  }
  if (country->size() != 2) return std::nullopt;
  std::string code = *country;
  for (char& c : code) {
    // Only ASCII a-z are raised, so the result does not depend on locale.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return code;
}
