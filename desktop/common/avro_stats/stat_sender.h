// StatSender: the process-wide entry point of the telemetry library. The statistics collector
// creates one per run, allows traffic, hands it every event and at the end asks it to send what
// is pending and shut down.
//
// The process-wide slot owns the current sender and is never destroyed, so a pointer from Get
// stays valid until the next Create. Create and Get belong to one thread.
#ifndef DESKTOP_COMMON_AVRO_STATS_STAT_SENDER_H_
#define DESKTOP_COMMON_AVRO_STATS_STAT_SENDER_H_

#include <memory>

#include "platform/base/callback.h"

class AvroMessage;
class ExtraPartsWriter;
class HeaderProvider;
class MessageContext;
struct TelemetryEndpoint;

class StatSender {
 public:
  StatSender() = default;
  StatSender(const StatSender&) = delete;
  StatSender& operator=(const StatSender&) = delete;
  virtual ~StatSender() = default;

  // Allows or forbids sending messages that are not priority messages.
  virtual void SetTrafficAllowed(bool allowed) = 0;
  // Sends |message| when its verbosity is allowed; otherwise, or after shutdown, deletes it.
  virtual void Send(std::unique_ptr<AvroMessage> message) = 0;
  // Returns at once; the pending messages are sent and the sender stopped on the worker pool,
  // then |reply| runs on the calling thread's task runner. When the pool refuses the work (it
  // has been shut down), the pending messages are sent on the calling thread first, for a
  // limited time, and what is left then is dropped with a warning that gives its number.
  virtual void SendPendingAndShutdown(base::OnceClosure reply) = 0;
  // Hands |writer| to the message context.
  virtual void SetExtraPartsWriter(std::unique_ptr<ExtraPartsWriter> writer) = 0;

  // Starts a new sender and puts it into the process-wide slot; the one there before is then
  // flushed, stopped and destroyed.
  static void Create(std::unique_ptr<MessageContext> context,
                     std::unique_ptr<HeaderProvider> header_provider,
                     const TelemetryEndpoint& endpoint);
  // The current sender, or null before the first Create.
  static StatSender* Get();
};

#endif  // DESKTOP_COMMON_AVRO_STATS_STAT_SENDER_H_
