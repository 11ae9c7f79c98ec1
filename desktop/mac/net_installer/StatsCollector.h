// The statistics facade of one installer run. It owns the JSON feedback report, built while the
// run goes on (fetches with their chunks, pages, time stamps, failures) and posted once by
// sendStats, and it starts the process-wide telemetry sender on creation and hands it one
// installer event at each reported milestone.
//
// It has no lock and must be entered from one thread at a time (the front end's main thread);
// only the feedback upload's completion may arrive on another queue, after every other call of
// the run. It keeps its delegate strongly, as its owner keeps it: the owner ends that cycle by
// dropping the collector when the run is over. Integers of the report are 32-bit: a 64-bit
// count beyond that range is stored saturated. Telemetry never fails a report operation.
#ifndef DESKTOP_MAC_NET_INSTALLER_STATSCOLLECTOR_H_
#define DESKTOP_MAC_NET_INSTALLER_STATSCOLLECTOR_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/time.h"
#include "platform/base/url.h"
#include "platform/base/values.h"
#include "platform/foundation/error.h"
#include "platform/foundation/net/url_session.h"
#include "platform/foundation/net/url_session_delegate.h"

// What the collector asks of the front end that owns it.
class StatsCollectorDelegate {
 public:
  virtual ~StatsCollectorDelegate() = default;

  // Whether the upload reports on the task queue current at sendStats (else on a queue of the
  // session's own).
  virtual bool useCurrentQueue() = 0;
  // The run's raw tracking-data text; none when the installer carries none. Asked once.
  virtual std::optional<std::string> trackingDataString() = 0;
  // Whether this is the silent installer. Asked once.
  virtual bool isSilent() = 0;
  // The feedback upload has completed, successfully or not.
  virtual void didFinish() = 0;
};

class StatsCollector : public foundation::URLSessionDelegate,
                       public std::enable_shared_from_this<StatsCollector> {
 public:
  // The collector of the run: writes the report's fixed members, replaces the process-wide
  // worker pool and telemetry sender, allows traffic and queues "controller_launched".
  static std::shared_ptr<StatsCollector> initWithDelegate(
      std::shared_ptr<StatsCollectorDelegate> delegate);

  StatsCollector(const StatsCollector&) = delete;
  StatsCollector& operator=(const StatsCollector&) = delete;
  ~StatsCollector() override;

  // Root |key| = the current local date as "yy-MM-dd HH:mm:ss.SSS".
  void setStatWithCurrentDate(const std::string& key);
  // Fetch |key| = a time node of now.
  void reportTimeForStat(const std::string& key);
  // Root |key| = 1 or 0.
  void setStatWithBool(const std::string& key, bool value);
  // Root |key| = |value|.
  void setStatWithString(const std::string& key, const std::string& value);
  // Root "wininet_retries" = |retries| in decimal; "installation_mode" by |allUsersMode|.
  void setStatWithRetriesAllUsersMode(uint64_t retries, bool allUsersMode);
  // Moves the cancellation state to |state| unless it is 2; 1 and 2 are reported as events.
  void setStatCancelled(int64_t state);
  // Closes the fetch under way and opens the next one.
  void reportDownloadInitialized();
  // Fetch "fetch_download_url_start_time" = a time node of now.
  void reportDownloadURLFetch();
  // The package download of the fetch starts at |url|; opens chunk 0.
  void reportDownload(const std::string& url);
  // Opens a new chunk that starts at byte |offset|.
  void reportDownloadResumeFrom(uint64_t offset);
  // Chunk "redirected_url" = |url|.
  void reportRedirectedURL(const std::string& url);
  // Ends the chunk after |downloaded| bytes in all, with |error| or (null) without one.
  void reportDownloadFailedDownloaded(const foundation::ErrorRef& error, uint64_t downloaded);
  // Ends the chunk without error after |size| bytes.
  void reportDownloadFinishedWithSize(uint64_t size);
  // The update request failed with |error|.
  void reportRequestFailed(const foundation::ErrorRef& error);
  // The run failed after the download, as |reason| tells.
  void reportUnpackingFailed(const std::string& reason);
  // The browser is installed and ready.
  void reportInstallingFinished();
  // Closes the page under way and opens one of |pageType|.
  void reportPageType(const std::string& pageType);
  // The user left the page under way by |action|.
  void reportPageNavigation(const std::string& action);
  // Moves the chunk and the fetch under way into their lists.
  void finalizeLastDownloadStat();
  // Fetch "result" = "download_failed"; |error|'s failure text into the fetch and the root.
  void reportDescriptionForError(const foundation::ErrorRef& error);

  // Flushes and stops the telemetry, finishes the report and posts it. True when the upload was
  // started (or one started earlier is still to complete): didFinish follows. False when the
  // report cannot be written, or when a report was already finished: nothing follows.
  [[nodiscard]] bool sendStats();
  // Sends the pending telemetry and shuts the sender down, running the calling thread's tasks
  // until it is done. A call made while one waits returns at once.
  void sendPendingStats();

  // foundation::URLSessionDelegate:
  // Counts the reply's bytes and gives the upload up past a small cap.
  void didReceiveData(foundation::URLSession* session, foundation::URLSessionTask* task,
                      const std::string& data) override;
  void didCompleteWithError(foundation::URLSession* session, foundation::URLSessionTask* task,
                            foundation::ErrorRef error) override;

  // The wall clock of every date and time node; null restores the real one.
  static void SetClockForTesting(const base::Clock* clock);

 private:
  // Where the report is on its way out; read from the upload's queue as well.
  enum class SendState { kCollecting, kSending, kDone };

  explicit StatsCollector(std::shared_ptr<StatsCollectorDelegate> delegate);

  // Creates the worker pool, the message context and the sender, and allows traffic.
  void startTelemetry(bool test);
  // |node|[key] = a time node of now; the first one fixes the base of every "elapsed".
  void setTimeStatForNode(const std::string& key, base::DictValue* node);

  const std::shared_ptr<StatsCollectorDelegate> delegate_;
  std::shared_ptr<foundation::URLSession> session_;
  // Invalid when the address given is not a URL.
  base::Url feedbackURL_;
  base::DictValue rootNode_;
  base::ListValue fetches_;
  base::DictValue currentFetch_;
  base::ListValue chunks_;
  base::DictValue currentChunk_;
  base::ListValue pageSequence_;
  base::DictValue currentPage_;
  std::optional<base::Time> startTimeTick_;
  int64_t state_ = 0;
  bool sendPendingStatsRunning_ = false;
  std::atomic<SendState> sendState_{SendState::kCollecting};
  // Bytes of the feedback reply so far; touched only by the upload's callbacks.
  uint64_t feedbackReplyBytes_ = 0;
};

#endif  // DESKTOP_MAC_NET_INSTALLER_STATSCOLLECTOR_H_
