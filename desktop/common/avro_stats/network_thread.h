// NetworkThread: the one thread that sends telemetry. It owns the queue of pending messages,
// the message context that turns a message into bytes and the header provider of the
// transport; other threads only post work to it.
//
// Messages go out one at a time, in queue order (priority messages in front). A failed send is
// retried after a back-off of 0.8, 1.6, 3.2 and 6.4 s; the fifth failure since a message was
// last queued discards the whole queue. Shutdown sends what is still queued (or drops it when
// traffic is not allowed), then stops and joins the thread. The HTTP exchange itself is
// SendData, which a subclass implements and which blocks the thread until the answer is in. A
// subclass must call Stop in its own destructor. A stopped thread is never started again.
#ifndef DESKTOP_COMMON_AVRO_STATS_NETWORK_THREAD_H_
#define DESKTOP_COMMON_AVRO_STATS_NETWORK_THREAD_H_

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/callback.h"
#include "platform/base/named_thread.h"
#include "platform/base/sync_lock.h"
#include "platform/base/time.h"

class AvroMessage;
class ExtraPartsWriter;
class HeaderProvider;
class MessageContext;

class NetworkThread : public base::NamedThread {
 public:
  // The back-off before the next pass after |failures| failed attempts.
  using RetryDelay = base::RepeatingCallback<base::TimeDelta(int32_t failures)>;

  // Takes |context| and |header_provider|; |plain_http| nonzero selects "http".
  NetworkThread(std::unique_ptr<MessageContext> context,
                std::unique_ptr<HeaderProvider> header_provider, std::string host, int32_t port,
                std::string path, int32_t plain_http);
  ~NetworkThread() override;

  // Starts the thread, then has the context initialised on it.
  void Launch();
  // Allows or forbids sending messages that are not priority messages.
  void SetTrafficAllowed(bool allowed);
  // Queues |message| on the thread.
  void SendAvroMessage(std::unique_ptr<AvroMessage> message);
  // Hands |writer| to the context on the thread.
  void SetExtraPartsWriter(std::unique_ptr<ExtraPartsWriter> writer);
  // Sends what is queued (with retries), releases the session and stops the thread. Blocks.
  void Shutdown();
  // As Shutdown, but what is still queued after |time_limit| is dropped, with a warning that
  // gives its number. An exchange under way at the limit still runs to its own end first.
  void ShutdownWithin(base::TimeDelta time_limit);

  // 2^|failures| x 400 ms, saturated.
  static base::TimeDelta ComputeRetryDelay(int32_t failures);
  // Replaces the back-off; only before Launch.
  void SetRetryDelayForTesting(RetryDelay retry_delay);

 protected:
  // NamedThread:
  void Init() override;

  // Makes the session that SendData uses; on the thread, before any task.
  virtual void CreateSession() = 0;
  // Lets the session go; on the thread, from the shutdown clean-up.
  virtual void ReleaseSession() = 0;
  // Posts |bytes| and blocks until the answer is in. True when the record was delivered.
  virtual bool SendData(const std::string& bytes, const std::string& event_name) = 0;

  const std::string& host() const { return host_; }
  int32_t port() const { return port_; }
  const std::string& path() const { return path_; }
  int32_t plain_http() const { return plain_http_; }
  const HeaderProvider& header_provider() const { return *header_provider_; }

 private:
  // Tasks, on the thread.
  void SetTrafficAllowedOnNetworkThread(bool allowed);
  void SendAvroMessageOnNetworkThread(std::unique_ptr<AvroMessage> message);
  void SetExtraPartsWriterOnNetworkThread(std::unique_ptr<ExtraPartsWriter> writer);
  void SetShuttingDownOnNetworkThread();
  void CleanUpOnNetworkThread();
  // One send pass over the queue; also the body of the delayed retry.
  void SendPendingOnNetworkThread();
  // One attempt; true when delivered.
  bool SendMessage(const AvroMessage& message);
  // Both shutdowns; no deadline means none.
  void ShutdownBy(std::optional<base::TimeTicks> deadline);

  int32_t failure_count_ = 0;
  bool retry_scheduled_ = false;
  const std::string host_;
  const int32_t port_;
  const std::string path_;
  const int32_t plain_http_;
  std::list<std::unique_ptr<AvroMessage>> pending_;
  std::unique_ptr<MessageContext> context_;
  const std::unique_ptr<HeaderProvider> header_provider_;

  base::SyncLock lock_;
  base::SyncCondition condition_{&lock_};
  bool in_flight_ = false;      // guarded by lock_
  int32_t posts_pending_ = 0;   // guarded by lock_
  int32_t messages_total_ = 0;  // guarded by lock_

  RetryDelay retry_delay_;
  bool traffic_allowed_ = false;
  bool shutting_down_ = false;
  // Set by a shutdown whose time ran out: the next send pass drops the queue.
  std::atomic<bool> flush_expired_{false};
  int32_t dumps_total_ = 0;
  int32_t dumped_messages_total_ = 0;
  int32_t successfully_sent_total_ = 0;
  int32_t send_attempts_total_ = 0;
};

#endif  // DESKTOP_COMMON_AVRO_STATS_NETWORK_THREAD_H_
