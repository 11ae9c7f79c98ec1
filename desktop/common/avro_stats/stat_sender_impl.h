// StatSenderImpl: the sender of this system. It owns the network thread, filters messages by
// verbosity, serialises its operations with one lock and refuses work (with a warning) once it
// has been shut down.
//
// Lock order: this sender's lock, then the network thread's. The final shutdown runs on the
// process's worker pool without this lock, so a long flush never blocks callers; they are
// refused instead.
#ifndef DESKTOP_COMMON_AVRO_STATS_STAT_SENDER_IMPL_H_
#define DESKTOP_COMMON_AVRO_STATS_STAT_SENDER_IMPL_H_

#include <cstdint>
#include <memory>

#include "desktop/common/avro_stats/network_thread.h"
#include "desktop/common/avro_stats/stat_sender.h"
#include "platform/base/sync_lock.h"

class StatSenderImpl : public StatSender {
 public:
  // Builds and launches the HTTP network thread for |endpoint|.
  StatSenderImpl(std::unique_ptr<MessageContext> context,
                 std::unique_ptr<HeaderProvider> header_provider,
                 const TelemetryEndpoint& endpoint);
  // Launches |network_thread|, which is not started yet.
  StatSenderImpl(std::unique_ptr<NetworkThread> network_thread, int32_t max_verbosity);
  // Flushes and stops a thread still attached; blocks until it has been joined.
  ~StatSenderImpl() override;

  // StatSender:
  void SetTrafficAllowed(bool allowed) override;
  void Send(std::unique_ptr<AvroMessage> message) override;
  void SendPendingAndShutdown(base::OnceClosure reply) override;
  void SetExtraPartsWriter(std::unique_ptr<ExtraPartsWriter> writer) override;

 private:
  base::SyncLock lock_;
  std::unique_ptr<NetworkThread> network_thread_;  // guarded by lock_; null once shut down
  const int32_t max_verbosity_;
};

#endif  // DESKTOP_COMMON_AVRO_STATS_STAT_SENDER_IMPL_H_
