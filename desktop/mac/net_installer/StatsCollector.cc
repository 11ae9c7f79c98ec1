// The statistics collector: the feedback report tree, its upload, and the installer events.
#include "desktop/mac/net_installer/StatsCollector.h"

#include <limits>
#include <optional>
#include <string_view>
#include <utility>

#include "absl/strings/str_format.h"
#include "avro/value_serializer_impl.h"
#include "build/build_settings.h"
#include "desktop/common/avro_stats/controller_launched_event.h"
#include "desktop/common/avro_stats/controller_quitting_event.h"
#include "desktop/common/avro_stats/error_event.h"
#include "desktop/common/avro_stats/extra_parts_writer.h"
#include "desktop/common/avro_stats/header_provider.h"
#include "desktop/common/avro_stats/installation_cancelled_event.h"
#include "desktop/common/avro_stats/installer_event_schema.h"
#include "desktop/common/avro_stats/installer_step_finished_event.h"
#include "desktop/common/avro_stats/installer_step_starting_event.h"
#include "desktop/common/avro_stats/message_context.h"
#include "desktop/common/avro_stats/stat_sender.h"
#include "desktop/common/avro_stats/telemetry_endpoint.h"
#include "desktop/mac/net_installer/BuildConstants.h"
#include "desktop/mac/net_installer/PlatformInfoProvider.h"
#include "desktop/mac/net_installer/RequestFactory.h"
#include "platform/base/command_line.h"
#include "platform/base/json_writer.h"
#include "platform/base/logging.h"
#include "platform/base/main_thread_task_scope.h"
#include "platform/base/run_loop.h"
#include "platform/base/task_runner.h"
#include "platform/base/thread_pool.h"
#include "platform/base/time_format.h"
#include "platform/base/utf8_repair.h"
#include "platform/base/uuid.h"
#include "platform/foundation/net/url_session_configuration.h"
#include "platform/foundation/net/url_session_task.h"

namespace {

// When given, this switch's raw value replaces the whole feedback URL, query included; a value
// that does not parse leaves feedbackURL_ invalid, and the upload then ends in
// didCompleteWithError with an error.
constexpr char kFeedbackServerAddressSwitch[] = "feedback-server-address";
// Its presence alone is passed to GetTelemetryEndpoint as the test flag; it carries no value.
constexpr char kTestAvroServerSwitch[] = "test-avro-srv";
constexpr char kFeedbackPath[] = "/netinstaller/feedback";
constexpr char kWorkerPoolName[] = "installer";
// Time nodes carry a four-digit year and the plain date texts of setStatWithCurrentDate a
// two-digit one; the two formats differ in nothing else.
constexpr char kTimeNodeFormat[] = "yyyy-MM-dd HH:mm:ss.SSS";
constexpr char kDateTextFormat[] = "yy-MM-dd HH:mm:ss.SSS";
constexpr char kFailureReasonKey[] = "failure_reason";
constexpr char kDownloadStep[] = "download";
// Every event this collector queues carries this same verbosity.
constexpr int32_t kEventVerbosity = 1;

constexpr char kWillSendLog[] = "stats collector: will send feedback...";
constexpr char kInvalidStatsLog[] = "stats collector: invalid stats";
constexpr char kConnectionFailedLog[] = "stats collector: connection did fail";
constexpr char kConnectionFinishedLog[] = "stats collector: connection did finish";
// The cap and " bytes" follow it in the log line, as in "feedback reply longer than 65536 bytes".
constexpr char kReplyTooLargeLog[] = "stats collector: feedback reply longer than ";

// The feedback reply is never read, so a few kilobytes are all a server has reason to send;
// one that goes on must not keep the run from ending.
constexpr uint64_t kMaxFeedbackReplyBytes = 64 * 1024;

constexpr char kDownloadFailedPrefix[] = "Download failed: ";
constexpr char kRequestFailedPrefix[] = "Request failed: ";
constexpr char kUnpackingFailedPrefix[] = "Unpacking failed: ";
constexpr char kURLSessionErrorPrefix[] = "URL session error: ";

// Not owned; a clock set through SetClockForTesting must outlive every Now() call made while it is
// set.
const base::Clock* g_clock_for_testing = nullptr;

// The sender of the latest collector. Written on the main thread while a collector is made.
StatSender* g_sender = nullptr;

base::Time Now() {
  return (g_clock_for_testing ? g_clock_for_testing : base::Clock::Default())->Now();
}

// The report holds 32-bit integers; a wider value keeps its sign and the nearest bound rather
// than wrapping into a number that was never counted.
int SaturatedInt(int64_t value) {
  // For example, 3000000000 becomes 2147483647 and -3000000000 becomes -2147483648.
  if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int>(value);
}

// Unsigned counts need only the upper bound: (1 << 32) + 5 becomes 2147483647. The call sites cast
// size() to uint64_t so that this overload is the one chosen.
int SaturatedInt(uint64_t value) {
  return value > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())
             ? std::numeric_limits<int32_t>::max()
             : static_cast<int>(value);
}

// The error's "failure_reason", empty when it has none.
std::string FailureText(const foundation::ErrorRef& error) {
  // A null error gives an empty text, so event descriptions end right after their prefix, as in
  // "Request failed: ".
  return error ? error->UserInfoValue(kFailureReasonKey) : std::string();
}

// The error's code; 0 for a missing error, which a connection failure outside any transfer gives.
int ErrorCode(const foundation::ErrorRef& error) { return error ? error->code() : 0; }

// |node|[key] = |text|. Texts come from arguments, paths and servers, and the report must stay
// writable as JSON whatever they hold.
void SetText(base::DictValue* node, const std::string& key, std::string_view text) {
  // Ill-formed UTF-8 is replaced here so that JSONWriter::Write in sendStats does not fail on it.
  node->Set(key, base::RepairUTF8(text));
}

void Send(std::unique_ptr<AvroMessage> message) {
  // Any event sent before the first collector is built stops the process here; a sender that has
  // been shut down gets the message and refuses it itself.
  CHECK(g_sender);
  g_sender->Send(std::move(message));
}

}  // namespace

// static
std::shared_ptr<StatsCollector> StatsCollector::initWithDelegate(
    std::shared_ptr<StatsCollectorDelegate> delegate) {
  // The constructor is private and sendStats relies on shared_from_this, so every collector has to
  // be owned by the shared_ptr made here.
  CHECK(delegate);
  return std::shared_ptr<StatsCollector>(new StatsCollector(std::move(delegate)));
}

StatsCollector::StatsCollector(std::shared_ptr<StatsCollectorDelegate> delegate)
    : delegate_(std::move(delegate)) {
  // This is the first time stat, so it fixes startTimeTick_ and its own "elapsed" is 0.
  setTimeStatForNode("installer_start_time", &rootNode_);

  const base::CommandLine& commandLine = *base::CommandLine::ForCurrentProcess();
  const std::string feedbackURL =
      commandLine.HasSwitch(kFeedbackServerAddressSwitch)
          ? commandLine.GetSwitchValueRaw(kFeedbackServerAddressSwitch)
          : std::string("https://" KELVO_UPDATE_HOST) + kFeedbackPath;
  feedbackURL_ = base::Url::Parse(feedbackURL);

  PlatformInfoProvider platform;
  base::DictValue os;
  os.Set("name", platform.GetOpsys());
  os.Set("version", platform.GetOpsysVersion());
  rootNode_.Set("os", std::move(os));
  rootNode_.Set("product", ProductDisplayName());
  rootNode_.Set("stream", InstallerUpdateStream());
  rootNode_.Set("version", InstallerVersionString());
  rootNode_.Set("installation_operation", "installing");
  setStatWithBool("autoupdate", false);
  setStatWithBool("using_default_installation_folder", true);
  SetText(&rootNode_, "command_line_args", commandLine.GetArgumentsString());

  // The delegate is asked only here; "tracking_data" is written only when it has data, while
  // "payload_type" is always written.
  const std::optional<std::string> trackingData = delegate_->trackingDataString();
  const char* payloadType = trackingData ? "tracking_data" : "none";
  rootNode_.Set("payload_type", payloadType);
  if (trackingData) SetText(&rootNode_, "tracking_data", *trackingData);

  // This has to come before the Send below, whose CHECK needs g_sender.
  startTelemetry(commandLine.HasSwitch(kTestAvroServerSwitch));

  const bool silent = delegate_->isSilent();
  // The event takes the full command line with the program path, while the report's
  // "command_line_args" holds only the arguments.
  Send(std::make_unique<ControllerLaunchedEvent>(
      payloadType, trackingData.value_or(std::string()), /*run_immediately=*/false,
      /*autoupdate=*/false, silent, commandLine.GetCommandLineString(), platform.GetOpsysArch(),
      kEventVerbosity));
}

StatsCollector::~StatsCollector() = default;

void StatsCollector::startTelemetry(bool test) {
  // A pool named "installer" is created for each collector.
  base::ThreadPool::CreateAndStartWithDefaultParams(kWorkerPoolName);
  auto context = std::make_unique<MessageContext>(
      std::make_unique<ExtraPartsWriter>(base::RandomUuidText(), std::string()),
      std::make_unique<avro::ValueSerializerImpl>(), GetInstallerEventSchema(),
      absl::StrFormat("%s Installer", ProductDisplayName()), InstallerVersionString(),
      InstallerUpdateStream(), std::nullopt);
  StatSender::Create(std::move(context), std::make_unique<HeaderProvider>(),
                     GetTelemetryEndpoint(test, /*restrict_verbosity=*/false));
  // Create destroyed any earlier sender, so the kept reference follows the newest one.
  g_sender = StatSender::Get();
  g_sender->SetTrafficAllowed(true);
}

void StatsCollector::setTimeStatForNode(const std::string& key, base::DictValue* node) {
  const base::Time now = Now();
  // Only the first call sets the base, so every "elapsed" counts from the constructor's
  // "installer_start_time".
  if (!startTimeTick_) startTimeTick_ = now;
  base::DictValue timeNode;
  timeNode.Set("time", base::FormatTime(now, kTimeNodeFormat));
  // Whole milliseconds, truncated toward zero as the division does.
  const int64_t elapsedMillis = (now - *startTimeTick_).count() / 1000;
  timeNode.Set("elapsed", SaturatedInt(elapsedMillis));
  node->Set(key, std::move(timeNode));
}

void StatsCollector::setStatWithCurrentDate(const std::string& key) {
  // This is a plain text member of the root, without the "elapsed" of a time node.
  rootNode_.Set(key, base::FormatTime(Now(), kDateTextFormat));
}

void StatsCollector::reportTimeForStat(const std::string& key) {
  // Because this writes into currentFetch_, calling it before any reportDownloadInitialized opens
  // a fetch entry of its own, which the next reportDownloadInitialized closes.
  setTimeStatForNode(key, &currentFetch_);
}

void StatsCollector::setStatWithBool(const std::string& key, bool value) {
  // The report stores 1 and 0, not JSON booleans.
  rootNode_.Set(key, value ? 1 : 0);
}

void StatsCollector::setStatWithString(const std::string& key, const std::string& value) {
  SetText(&rootNode_, key, value);
}

void StatsCollector::setStatWithRetriesAllUsersMode(uint64_t retries, bool allUsersMode) {
  // The count is stored as decimal text, so it is not saturated: 1 << 40 stays 1099511627776.
  setStatWithString("wininet_retries", std::to_string(retries));
  setStatWithString("installation_mode", allUsersMode ? "all_users" : "current_user");
}

void StatsCollector::setStatCancelled(int64_t state) {
  // State 2 sticks: after 2, a later 1 leaves it at 2 but still sends its event. Other values
  // replace the state silently, so 1 and then 0 leave 0 with one event sent.
  if (state_ != 2) state_ = state;
  if (state == 1 || state == 2) {
    Send(std::make_unique<InstallationCancelledEvent>(static_cast<int32_t>(state),
                                                      kEventVerbosity));
  }
}

void StatsCollector::reportDownloadInitialized() {
  // An empty fetch means none is open, so the first call closes nothing.
  if (!currentFetch_.empty()) {
    finalizeLastDownloadStat();
    currentFetch_.clear();
    chunks_.clear();
    currentChunk_.clear();
  }
  // try_number is the count of fetches already closed: 0 for the first and 1 after one retry.
  currentFetch_.Set("try_number", SaturatedInt(static_cast<uint64_t>(fetches_.size())));
  setTimeStatForNode("start_time", &currentFetch_);
  currentFetch_.Set("stream", InstallerUpdateStream());
  Send(std::make_unique<InstallerStepStartingEvent>(kDownloadStep, kEventVerbosity));
}

void StatsCollector::reportDownloadURLFetch() {
  setTimeStatForNode("fetch_download_url_start_time", &currentFetch_);
}

void StatsCollector::reportDownload(const std::string& url) {
  SetText(&currentFetch_, "download_url", url);
  setTimeStatForNode("download_start_time", &currentFetch_);
  // Opens chunk 0 at offset 0; a chunk that was already open, such as one holding only a redirect,
  // is moved into the list first.
  reportDownloadResumeFrom(0);
}

void StatsCollector::reportDownloadResumeFrom(uint64_t offset) {
  // For example, reportDownloadResumeFrom(1000000) after chunk 0 moves that chunk into the list
  // and opens chunk 1 with chunk_start 1000000.
  if (!currentChunk_.empty()) chunks_.Append(std::move(currentChunk_));
  currentChunk_ = base::DictValue();
  currentChunk_.Set("chunk_start", SaturatedInt(offset));
  currentChunk_.Set("chunk_number", SaturatedInt(static_cast<uint64_t>(chunks_.size())));
  setTimeStatForNode("chunk_start_time", &currentChunk_);
}

void StatsCollector::reportRedirectedURL(const std::string& url) {
  // With no chunk open, this starts a chunk entry that has no chunk_number.
  SetText(&currentChunk_, "redirected_url", url);
}

void StatsCollector::reportDownloadFailedDownloaded(const foundation::ErrorRef& error,
                                                    uint64_t downloaded) {
  setTimeStatForNode("chunk_end_time", &currentChunk_);
  // |downloaded| is the total byte count, not this chunk's share, and it is saturated to 32 bits.
  currentChunk_.Set("chunk_end", SaturatedInt(downloaded));
  if (error) {
    reportDescriptionForError(error);
    currentChunk_.Set("wininet_error", ErrorCode(error));
    Send(std::make_unique<ErrorEvent>(kDownloadFailedPrefix + FailureText(error),
                                      kEventVerbosity));
  } else {
    // download_end_time is written only on the path without an error.
    setTimeStatForNode("download_end_time", &currentFetch_);
    currentChunk_.Set("wininet_error", 0);
  }
}

void StatsCollector::reportDownloadFinishedWithSize(uint64_t size) {
  // Success runs the shared chunk-ending path with a null error, which writes wininet_error 0, and
  // then closes the "download" step with counter 0, result true and no tags.
  reportDownloadFailedDownloaded(nullptr, size);
  Send(std::make_unique<InstallerStepFinishedEvent>(
      kDownloadStep, /*counter=*/0, /*result=*/true,
      InstallerStepFinishedEvent::Tags(std::in_place), kEventVerbosity));
}

void StatsCollector::reportRequestFailed(const foundation::ErrorRef& error) {
  reportDescriptionForError(error);
  // A null error here gives code 0 and an empty failure text; no chunk is touched.
  currentFetch_.Set("fetch_wininet_error", ErrorCode(error));
  Send(std::make_unique<ErrorEvent>(kRequestFailedPrefix + FailureText(error), kEventVerbosity));
}

void StatsCollector::reportUnpackingFailed(const std::string& reason) {
  currentFetch_.Set("result", "unpacking_failed");
  SetText(&currentFetch_, kFailureReasonKey, reason);
  SetText(&rootNode_, kFailureReasonKey, reason);
  Send(std::make_unique<ErrorEvent>(kUnpackingFailedPrefix + reason, kEventVerbosity));
}

void StatsCollector::reportInstallingFinished() {
  // This overwrites a "download_failed" result of the same fetch, but not the root's
  // failure_reason.
  currentFetch_.Set("result", "package_ready");
  Send(std::make_unique<ControllerQuittingEvent>(/*result=*/true, kEventVerbosity));
}

void StatsCollector::reportPageType(const std::string& pageType) {
  // Pages follow the same pattern as chunks; a navigation with no page open starts an entry
  // without page_type.
  if (!currentPage_.empty()) pageSequence_.Append(std::move(currentPage_));
  currentPage_ = base::DictValue();
  SetText(&currentPage_, "page_type", pageType);
}

void StatsCollector::reportPageNavigation(const std::string& action) {
  SetText(&currentPage_, "navigation_action", action);
  setTimeStatForNode("navigation_time", &currentPage_);
}

void StatsCollector::finalizeLastDownloadStat() {
  // The fetch is appended even when it is empty, so sendStats on a run without any download yields
  // one fetch holding only an empty "chunks" list.
  if (!currentChunk_.empty()) chunks_.Append(std::move(currentChunk_));
  currentChunk_ = base::DictValue();
  currentFetch_.Set("chunks", std::move(chunks_));
  // The moved-from members are reset so that their reuse starts from a known empty value; the same
  // is done below for fetches_, pageSequence_ and currentPage_.
  chunks_ = base::ListValue();
  fetches_.Append(std::move(currentFetch_));
  currentFetch_ = base::DictValue();
}

void StatsCollector::reportDescriptionForError(const foundation::ErrorRef& error) {
  const std::string failure = FailureText(error);
  currentFetch_.Set("result", "download_failed");
  SetText(&currentFetch_, kFailureReasonKey, failure);
  SetText(&rootNode_, kFailureReasonKey, failure);
}

bool StatsCollector::sendStats() {
  // One report per run: a second call neither flushes nor posts again, and answers whether the
  // one didFinish of the first is still to come.
  SendState expected = SendState::kCollecting;
  // Only the first call gets past this. Later calls return true while that upload is under way,
  // since its didFinish is still to come, and false once it is done.
  if (!sendState_.compare_exchange_strong(expected, SendState::kSending))
    return expected == SendState::kSending;

  // The flush comes first so that every telemetry record goes out before the report; after it the
  // sender refuses new events.
  sendPendingStats();

  rootNode_.Set("installation_cancelled", SaturatedInt(state_));
  setTimeStatForNode("stats_sending_time", &rootNode_);
  finalizeLastDownloadStat();
  rootNode_.Set("fetches", std::move(fetches_));
  fetches_ = base::ListValue();
  if (!currentPage_.empty()) pageSequence_.Append(std::move(currentPage_));
  currentPage_ = base::DictValue();
  base::DictValue ui;
  ui.Set("page_sequence", std::move(pageSequence_));
  pageSequence_ = base::ListValue();
  rootNode_.Set("ui", std::move(ui));

  LOG(INFO) << kWillSendLog;
  std::string json;
  // The writer takes a base::Value, so the dict is moved in and then taken back, which keeps
  // rootNode_ filled even when writing fails.
  base::Value root(std::move(rootNode_));
  const bool written = base::JSONWriter::Write(root, &json);
  rootNode_ = std::move(root).TakeDict();
  if (!written) {
    LOG(ERROR) << kInvalidStatsLog;
    // A report that cannot be written ends the run here, with no upload and no didFinish.
    sendState_ = SendState::kDone;
    return false;
  }

  foundation::URLRequest request = CreateRequestWithUserAgent(feedbackURL_);
  request.setHTTPMethod("POST");

  // Without a task queue of its own here the thread has no current queue to offer, and the
  // session then reports on its own, as the platform does for a thread outside any queue.
  std::shared_ptr<base::TaskRunner> queue;
  // Completion comes on the calling thread only when the delegate asks for it and that thread has
  // a current runner.
  if (delegate_->useCurrentQueue() && base::HasCurrentTaskRunner())
    queue = base::GetCurrentTaskRunner();
  // The collector becomes the session's delegate, which is why shared_from_this is needed here.
  session_ = foundation::URLSession::sessionWithConfiguration(
      foundation::URLSessionConfiguration::defaultSessionConfiguration(), shared_from_this(),
      std::move(queue));
  const size_t size = json.size();
  session_->uploadTaskWithRequest(request, json)->resume();

  LOG(INFO) << "stats collector: sending " << size << " bytes";
  LOG(INFO) << json;
  return true;
}

void StatsCollector::sendPendingStats() {
  // The run loop below runs the thread's other tasks, so a nested call made from one of them
  // returns at once while the outer call keeps waiting.
  if (sendPendingStatsRunning_) return;
  sendPendingStatsRunning_ = true;
  {
    base::MainThreadTaskScope taskScope;
    base::RunLoop runLoop(base::Location("-[StatsCollector sendPendingStats]", __FILE__, __LINE__));
    CHECK(g_sender);
    // The loop runs until the sender calls the quit closure, after it has sent what was pending
    // and shut down.
    g_sender->SendPendingAndShutdown(runLoop.QuitClosure());
    runLoop.Run();
  }
  // The flag is cleared only once the loop has returned.
  sendPendingStatsRunning_ = false;
}

void StatsCollector::didReceiveData(foundation::URLSession* /*session*/,
                                    foundation::URLSessionTask* task, const std::string& data) {
  const uint64_t before = feedbackReplyBytes_;
  feedbackReplyBytes_ += data.size();
  // Returns unless this piece carries the total past the cap from at or below it, so cancel runs
  // once: 60000 plus 8000 bytes crosses 65536 and cancels, and every later piece returns.
  if (before > kMaxFeedbackReplyBytes || feedbackReplyBytes_ <= kMaxFeedbackReplyBytes) return;
  LOG(ERROR) << kReplyTooLargeLog << kMaxFeedbackReplyBytes << " bytes";
  // The cancellation ends the upload as a failed one.
  task->cancel();
}

void StatsCollector::didCompleteWithError(foundation::URLSession* /*session*/,
                                          foundation::URLSessionTask* /*task*/,
                                          foundation::ErrorRef error) {
  if (error) {
    LOG(ERROR) << kConnectionFailedLog;
    // The sender is shut down by now and refuses this, as it refuses every late event.
    Send(std::make_unique<ErrorEvent>(kURLSessionErrorPrefix + FailureText(error),
                                      kEventVerbosity));
  } else {
    LOG(INFO) << kConnectionFinishedLog;
  }
  // kDone is set before didFinish, so a sendStats called from didFinish returns false.
  sendState_ = SendState::kDone;
  delegate_->didFinish();
}

// static
void StatsCollector::SetClockForTesting(const base::Clock* clock) {
  // A null clock makes Now() use base::Clock::Default() again.
  g_clock_for_testing = clock;
}
