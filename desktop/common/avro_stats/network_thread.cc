// The telemetry thread's queue, send passes, back-off, dumps and shutdown.
#include "desktop/common/avro_stats/network_thread.h"

#include <cmath>
#include <limits>
#include <utility>

#include "desktop/common/avro_stats/avro_message.h"
#include "desktop/common/avro_stats/header_provider.h"
#include "desktop/common/avro_stats/message_context.h"
#include "platform/base/logging.h"

namespace {

constexpr char kThreadName[] = "Avro Network thread";
constexpr char kRetryLimitExceeded[] = "Retry limit exceeded. Dumping messages!";
constexpr char kTrafficAllowed[] = "Traffic allowed: ";
constexpr char kFlushTimeLimitReached[] = "Flush time limit reached. Messages dropped: ";
// The fifth failure since the most recent message was queued dumps the queue.
constexpr int32_t kMaxFailuresBeforeDump = 4;
constexpr double kRetryUnitMicroseconds = 400000.0;

}  // namespace

NetworkThread::NetworkThread(std::unique_ptr<MessageContext> context,
                             std::unique_ptr<HeaderProvider> header_provider, std::string host,
                             int32_t port, std::string path, int32_t plain_http)
    : base::NamedThread(kThreadName),
      host_(std::move(host)),
      port_(port),
      path_(std::move(path)),
      plain_http_(plain_http),
      context_(std::move(context)),
      header_provider_(std::move(header_provider)),
      retry_delay_(&NetworkThread::ComputeRetryDelay) {
  CHECK(header_provider_);
}

NetworkThread::~NetworkThread() {
  // The tasks of a running thread would call the subclass's transport, which is gone by now.
  CHECK(!IsRunning()) << "A network thread must be stopped by its subclass or by Shutdown.";
}

void NetworkThread::Launch() {
  if (!Start()) {
    LOG(ERROR) << "Cannot start the telemetry thread; no message will be sent.";
    return;
  }
  if (context_) task_runner()->PostTask(FROM_HERE, [this] { context_->Initialize(); });
}

void NetworkThread::SetTrafficAllowed(bool allowed) {
  if (std::shared_ptr<base::TaskRunner> runner = task_runner()) {
    runner->PostTask(FROM_HERE, [this, allowed] { SetTrafficAllowedOnNetworkThread(allowed); });
  }
}

void NetworkThread::SendAvroMessage(std::unique_ptr<AvroMessage> message) {
  base::AutoLock hold(lock_);
  ++messages_total_;
  ++posts_pending_;
  in_flight_ = true;
  std::shared_ptr<base::TaskRunner> runner = task_runner();
  const bool posted =
      runner && runner->PostTask(FROM_HERE, [this, message = std::move(message)]() mutable {
        SendAvroMessageOnNetworkThread(std::move(message));
      });
  if (!posted) {
    // The thread never started (or has stopped): its queue is empty and stays so, and the
    // message went with the refused task.
    --posts_pending_;
    in_flight_ = posts_pending_ > 0;
  }
}

void NetworkThread::SetExtraPartsWriter(std::unique_ptr<ExtraPartsWriter> writer) {
  if (std::shared_ptr<base::TaskRunner> runner = task_runner()) {
    runner->PostTask(FROM_HERE, [this, writer = std::move(writer)]() mutable {
      SetExtraPartsWriterOnNetworkThread(std::move(writer));
    });
  }
}

void NetworkThread::Shutdown() { ShutdownBy(std::nullopt); }

void NetworkThread::ShutdownWithin(base::TimeDelta time_limit) {
  ShutdownBy(base::TickClock::Default()->NowTicks() + time_limit);
}

void NetworkThread::ShutdownBy(std::optional<base::TimeTicks> deadline) {
  base::AutoLock hold(lock_);
  std::shared_ptr<base::TaskRunner> runner = task_runner();
  if (runner) runner->PostTask(FROM_HERE, [this] { SetShuttingDownOnNetworkThread(); });
  while (in_flight_) {
    if (!deadline || flush_expired_) {
      condition_.Wait();
      continue;
    }
    const base::TimeDelta left = *deadline - base::TickClock::Default()->NowTicks();
    if (left > base::TimeDelta::zero()) {
      (void)condition_.TimedWait(left);
      continue;
    }
    // The next pass drops the queue: the one under way, or this one, which also serves while a
    // retry waits for its time. With the queue empty already it does nothing, not even take
    // the lock, which this thread may hold by then until the join.
    flush_expired_ = true;
    if (runner) {
      runner->PostTask(FROM_HERE, [this] {
        if (!pending_.empty()) SendPendingOnNetworkThread();
      });
    }
  }
  if (runner) runner->PostTask(FROM_HERE, [this] { CleanUpOnNetworkThread(); });
  // Still under the lock: no message can be queued between the last pass and the join.
  Stop();
}

base::TimeDelta NetworkThread::ComputeRetryDelay(int32_t failures) {
  const double micros = std::pow(2.0, failures) * kRetryUnitMicroseconds;
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  if (!(micros < static_cast<double>(kMax))) return base::Microseconds(kMax);
  if (micros <= static_cast<double>(kMin)) return base::Microseconds(kMin);
  return base::Microseconds(static_cast<int64_t>(micros));
}

void NetworkThread::SetRetryDelayForTesting(RetryDelay retry_delay) {
  CHECK(!IsRunning());
  retry_delay_ = std::move(retry_delay);
}

void NetworkThread::Init() { CreateSession(); }

void NetworkThread::SetTrafficAllowedOnNetworkThread(bool allowed) {
  VLOG(5) << kTrafficAllowed << (allowed ? 1 : 0);
  traffic_allowed_ = allowed;
  if (allowed && !retry_scheduled_ && !pending_.empty()) SendPendingOnNetworkThread();
}

void NetworkThread::SendAvroMessageOnNetworkThread(std::unique_ptr<AvroMessage> message) {
  {
    base::AutoLock hold(lock_);
    --posts_pending_;
  }
  if (message->IsPriority()) {
    pending_.push_front(std::move(message));
  } else {
    pending_.push_back(std::move(message));
  }
  failure_count_ = 0;
  if (retry_scheduled_) return;  // The scheduled pass sends it.
  SendPendingOnNetworkThread();
}

void NetworkThread::SetExtraPartsWriterOnNetworkThread(std::unique_ptr<ExtraPartsWriter> writer) {
  // After the clean-up there is no context; the writer goes with this task.
  if (context_) context_->SetExtraPartsWriter(std::move(writer));
}

void NetworkThread::SetShuttingDownOnNetworkThread() {
  shutting_down_ = true;
  if (!retry_scheduled_ && !pending_.empty()) SendPendingOnNetworkThread();
}

void NetworkThread::CleanUpOnNetworkThread() {
  ReleaseSession();
  context_.reset();
}

void NetworkThread::SendPendingOnNetworkThread() {
  retry_scheduled_ = false;
  while (!pending_.empty()) {
    if (flush_expired_) {
      LOG(WARNING) << kFlushTimeLimitReached << pending_.size();
      pending_.clear();
      break;
    }
    if (!traffic_allowed_ && !pending_.front()->IsPriority()) {
      if (shutting_down_) pending_.clear();
      break;
    }
    if (SendMessage(*pending_.front())) {
      ++successfully_sent_total_;
      pending_.pop_front();
      continue;
    }
    ++failure_count_;
    if (failure_count_ > kMaxFailuresBeforeDump) {
      LOG(WARNING) << kRetryLimitExceeded;
      ++dumps_total_;
      dumped_messages_total_ += static_cast<int32_t>(pending_.size());
      pending_.clear();
      break;
    }
    retry_scheduled_ = true;
    // A pass that ran meanwhile (a shutdown out of time) has taken over this retry.
    task_runner()->PostDelayedTask(
        FROM_HERE,
        [this] {
          if (retry_scheduled_) SendPendingOnNetworkThread();
        },
        retry_delay_(failure_count_));
    break;
  }
  base::AutoLock hold(lock_);
  in_flight_ = !pending_.empty() || posts_pending_ > 0;
  condition_.Broadcast();
}

bool NetworkThread::SendMessage(const AvroMessage& message) {
  DiagnosticCounters counters;
  counters.dumped_messages_total = dumped_messages_total_;
  counters.dumps_total = dumps_total_;
  {
    base::AutoLock hold(lock_);
    counters.messages_total = messages_total_;
  }
  counters.send_attempts_total = send_attempts_total_;
  counters.successfully_sent_total = successfully_sent_total_;
  const std::string bytes = context_->Serialize(message, counters);
  ++send_attempts_total_;
  return SendData(bytes, message.GetName());
}
