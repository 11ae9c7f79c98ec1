// The telemetry upload: one request per record, the wait for its completion, and the header.
#include "desktop/common/avro_stats/mac_network_thread.h"

#include <string_view>
#include <utility>

#include "absl/strings/str_format.h"
#include "desktop/common/avro_stats/header_provider.h"
#include "desktop/common/avro_stats/header_text.h"
#include "desktop/common/avro_stats/message_context.h"
#include "desktop/mac/net_installer/RequestFactory.h"
#include "platform/base/logging.h"
#include "platform/base/semaphore.h"
#include "platform/foundation/net/http_url_response.h"
#include "platform/foundation/net/url_request.h"
#include "platform/foundation/net/url_session.h"
#include "platform/foundation/net/url_session_configuration.h"
#include "platform/foundation/net/url_session_task.h"

namespace {

constexpr char kUrlFormat[] = "%s://%s:%d%s";
constexpr char kContentType[] = "application/x-tlm";
// SendData treats both 201 and 403 as delivered, so a 403 ends the message just as a 201 does.
constexpr int kStatusCreated = 201;
constexpr int kStatusForbidden = 403;
constexpr std::string_view kWhitespace = " \t\r\n\f\v";

// What the network thread waits for: the semaphore and the outcome of one upload.
struct UploadOutcome {
  // Starts at zero, so Wait blocks until a Report signals it.
  base::Semaphore done{0};
  bool delivered = false;
};

// Signals the outcome exactly once: when the completion handler reports, or when the handler
// is destroyed without having run (a task that was never started).
class OutcomeSignal {
 public:
  explicit OutcomeSignal(std::shared_ptr<UploadOutcome> outcome) : outcome_(std::move(outcome)) {}
  // The defaulted move leaves the source's pointer null, so a moved-from signal never reports;
  // only the one the handler finally holds does.
  OutcomeSignal(OutcomeSignal&&) = default;
  OutcomeSignal& operator=(OutcomeSignal&&) = default;
  // If the handler is destroyed without running, this still wakes the waiting thread, with a
  // failure. After a real Report, outcome_ is null and this does nothing.
  ~OutcomeSignal() { Report(false); }

  // Records |delivered| and wakes the network thread; later calls do nothing.
  void Report(bool delivered) {
    if (!outcome_) return;
    // Taking the pointer out first makes every later call, including the destructor's, return at
    // the check above.
    std::shared_ptr<UploadOutcome> outcome = std::move(outcome_);
    outcome->delivered = delivered;
    outcome->done.Signal();
  }

 private:
  std::shared_ptr<UploadOutcome> outcome_;
};

// Text that is all whitespace, or empty, yields an empty view; "  abc \t" yields "abc".
std::string_view TrimWhitespace(std::string_view text) {
  const size_t first = text.find_first_not_of(kWhitespace);
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(kWhitespace);
  return text.substr(first, last - first + 1);
}

}  // namespace

MacNetworkThread::MacNetworkThread(std::unique_ptr<MessageContext> context,
                                   std::unique_ptr<HeaderProvider> header_provider,
                                   std::string host, int32_t port, std::string path,
                                   int32_t plain_http)
    : NetworkThread(std::move(context), std::move(header_provider), std::move(host), port,
                    std::move(path), plain_http),
      request_timeout_(kRequestTimeoutInterval) {}

MacNetworkThread::~MacNetworkThread() {
  Stop();
  session_.reset();
}

void MacNetworkThread::SetRequestTimeoutForTesting(double seconds) {
  // SendData reads the time-out on the network thread, so it is changed only while that thread is
  // not running.
  CHECK(!IsRunning());
  request_timeout_ = seconds;
}

void MacNetworkThread::CreateSession() {
  session_ = foundation::URLSession::sessionWithConfiguration(
      foundation::URLSessionConfiguration::defaultSessionConfiguration());
}

void MacNetworkThread::ReleaseSession() { session_.reset(); }

bool MacNetworkThread::SendData(const std::string& bytes, const std::string& /*event_name*/) {
  // Before CreateSession or after ReleaseSession the attempt fails without a request.
  if (!session_) return false;
  const std::string url =
      absl::StrFormat(kUrlFormat, plain_http() ? "http" : "https", host(), port(), path());
  foundation::URLRequest request = CreateRequestWithUserAgent(url);
  request.setTimeoutInterval(request_timeout_);
  // The value comes first and the header name second.
  request.setValueForHTTPHeaderField(kContentType, "Content-Type");
  request.setHTTPMethod("POST");
  AddExtraHeader(&request);

  auto outcome = std::make_shared<UploadOutcome>();
  std::shared_ptr<foundation::URLSessionTask> task = session_->uploadTaskWithRequest(
      request, bytes,
      [signal = OutcomeSignal(outcome)](
          std::string /*data*/, std::shared_ptr<const foundation::HTTPURLResponse> response,
          foundation::ErrorRef error) mutable {
        // With no HTTP response the status is 0, which counts as a failure.
        const int status = response ? response->statusCode() : 0;
        signal.Report(!error && (status == kStatusCreated || status == kStatusForbidden));
      });
  task->resume();
  // Blocks the network thread until the handler reports or is dropped unrun. The shared outcome
  // stays alive for whichever side finishes last.
  outcome->done.Wait();
  return outcome->delivered;
}

void MacNetworkThread::AddExtraHeader(foundation::URLRequest* request) const {
  WideHeaderText wide;
  header_provider().GetHeader(&wide);
  Utf8HeaderText utf8;
  if (WideToUtf8(wide, &utf8)) {
    // Views into |utf8|, so that no further plain copy is made unless the header is set.
    std::string_view pieces[2];
    // Counts every colon-separated piece but keeps only the first two, trimmed. For example " X :
    // abc " gives count 2 with "X" and "abc". "X:a:b" gives 3, and text without a colon gives 1,
    // so neither of those sets a header.
    size_t count = 0;
    std::string_view rest(utf8.data(), utf8.size());
    for (;;) {
      const size_t colon = rest.find(':');
      if (count < 2) pieces[count] = TrimWhitespace(rest.substr(0, colon));
      ++count;
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
    if (count == 2) {
      // pieces[1] is the value and pieces[0] the name, in the setter's value-then-name order.
      request->setValueForHTTPHeaderField(std::string(pieces[1]), std::string(pieces[0]));
    }
  }
  // Both working copies are wiped on every path, whether or not the conversion or the header
  // succeeded.
  WipeHeaderText(&wide);
  WipeHeaderText(&utf8);
}
