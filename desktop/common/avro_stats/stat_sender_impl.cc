// The sender: verbosity filter, refusal after shutdown, and the final flush on the worker pool.
#include "desktop/common/avro_stats/stat_sender_impl.h"

#include <string>
#include <utility>

#include "desktop/common/avro_stats/avro_message.h"
#include "desktop/common/avro_stats/extra_parts_writer.h"
#include "desktop/common/avro_stats/header_provider.h"
#include "desktop/common/avro_stats/mac_network_thread.h"
#include "desktop/common/avro_stats/message_context.h"
#include "desktop/common/avro_stats/telemetry_endpoint.h"
#include "platform/base/logging.h"
#include "platform/base/task_runner.h"
#include "platform/base/thread_pool.h"
#include "platform/base/time.h"

namespace {

constexpr char kTrafficAfterFinish[] = "Attempting traffic control after sender finished";
constexpr char kSendAfterFinish[] = "Attempting to send a message after sender finished";
constexpr char kWriterAfterFinish[] = "Attempting setting writer after sender finished";
constexpr char kFlushRefused[] =
    "The worker pool refused the final flush; sending what is pending on this thread";

// How long the calling thread gives a final flush that the worker pool refused: the back-off
// of a whole retry round (12 s) and a little more. What is left then is dropped.
constexpr base::TimeDelta kRefusedFlushTimeLimit = base::Seconds(15);

// The final flush's thread and reply, shared by the pool's task and its reply so that both are
// still at hand when the pool refuses them.
struct FinalFlush {
  std::unique_ptr<NetworkThread> network_thread;
  base::OnceClosure reply;
};

// Owns the current sender; never destroyed, so the sender outlives every static destructor.
std::unique_ptr<StatSender>& Slot() {
  static auto* slot = new std::unique_ptr<StatSender>();
  return *slot;
}

// The worker-pool task: flushes and stops the detached thread, then deletes it.
void ShutdownAndDelete(std::unique_ptr<NetworkThread> network_thread) {
  if (!network_thread) return;
  network_thread->Shutdown();
  network_thread.reset();
}

}  // namespace

void StatSender::Create(std::unique_ptr<MessageContext> context,
                        std::unique_ptr<HeaderProvider> header_provider,
                        const TelemetryEndpoint& endpoint) {
  std::unique_ptr<StatSender> sender =
      std::make_unique<StatSenderImpl>(std::move(context), std::move(header_provider), endpoint);
  Slot().swap(sender);
  // |sender| is the previous one now; its destructor flushes and joins its thread.
}

StatSender* StatSender::Get() { return Slot().get(); }

StatSenderImpl::StatSenderImpl(std::unique_ptr<MessageContext> context,
                               std::unique_ptr<HeaderProvider> header_provider,
                               const TelemetryEndpoint& endpoint)
    : StatSenderImpl(std::make_unique<MacNetworkThread>(std::move(context),
                                                        std::move(header_provider),
                                                        endpoint.host, endpoint.port,
                                                        endpoint.path, endpoint.plain_http),
                     endpoint.max_verbosity) {}

StatSenderImpl::StatSenderImpl(std::unique_ptr<NetworkThread> network_thread,
                               int32_t max_verbosity)
    : network_thread_(std::move(network_thread)), max_verbosity_(max_verbosity) {
  CHECK(network_thread_);
  network_thread_->Launch();
}

StatSenderImpl::~StatSenderImpl() { ShutdownAndDelete(std::move(network_thread_)); }

void StatSenderImpl::SetTrafficAllowed(bool allowed) {
  base::AutoLock hold(lock_);
  if (!network_thread_) {
    LOG(WARNING) << kTrafficAfterFinish;
    return;
  }
  network_thread_->SetTrafficAllowed(allowed);
}

void StatSenderImpl::Send(std::unique_ptr<AvroMessage> message) {
  // Declared first, so that a refused message is deleted after the lock is released.
  std::unique_ptr<AvroMessage> refused;
  base::AutoLock hold(lock_);
  if (!network_thread_) {
    LOG(WARNING) << kSendAfterFinish;
    refused = std::move(message);
    return;
  }
  if (message->GetVerbosity() <= max_verbosity_) {
    network_thread_->SendAvroMessage(std::move(message));
    return;
  }
  VLOG(5) << "Message " << message->GetName()
          << " will not be sent due to exceeded verbosity level";
  refused = std::move(message);
}

void StatSenderImpl::SendPendingAndShutdown(base::OnceClosure reply) {
  auto flush = std::make_shared<FinalFlush>();
  flush->reply = std::move(reply);
  {
    base::AutoLock hold(lock_);
    base::ThreadPool* pool = base::ThreadPool::GetInstance();
    CHECK(pool) << "The worker pool must be running before the sender is shut down.";
    flush->network_thread = std::move(network_thread_);
    // The task touches only the thread, the reply only the closure.
    if (pool->PostTaskAndReply(
            FROM_HERE, [flush] { ShutdownAndDelete(std::move(flush->network_thread)); },
            [flush] { std::move(flush->reply)(); })) {
      return;
    }
  }
  // A pool already shut down: the caller would wait for ever for a reply that never comes,
  // and the queue would go with the refused task. The detached thread is flushed here, outside
  // the lock so that other callers are refused rather than blocked, and the reply follows.
  LOG(ERROR) << kFlushRefused;
  if (flush->network_thread) {
    flush->network_thread->ShutdownWithin(kRefusedFlushTimeLimit);
    flush->network_thread.reset();
  }
  base::GetCurrentTaskRunner()->PostTask(FROM_HERE, std::move(flush->reply));
}

void StatSenderImpl::SetExtraPartsWriter(std::unique_ptr<ExtraPartsWriter> writer) {
  std::unique_ptr<ExtraPartsWriter> refused;
  base::AutoLock hold(lock_);
  if (!network_thread_) {
    LOG(WARNING) << kWriterAfterFinish;
    refused = std::move(writer);
    return;
  }
  network_thread_->SetExtraPartsWriter(std::move(writer));
}
