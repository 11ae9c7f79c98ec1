// Carries one task's body from the I/O thread to its body sink, which is called on the session
// layer's sink thread, so that receiving a body and writing it overlap. The buffer between them
// is bounded: a chunk that does not fit is refused whole, and the I/O thread pauses the transfer
// until the sink thread reports room. The sink thread is woken once a batch has gathered (or
// when asked to catch up), not once per chunk. Once the sink refuses a write, nothing more
// reaches it and what was buffered is dropped.
#ifndef PLATFORM_FOUNDATION_NET_SINK_PIPE_H_
#define PLATFORM_FOUNDATION_NET_SINK_PIPE_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/base/callback.h"
#include "platform/foundation/net/url_session_body_sink.h"

namespace foundation::internal {

class SinkPipe : public std::enable_shared_from_this<SinkPipe> {
 public:
  // What the sink thread tells the transfer. |wrote| hears the bytes the sink took; |caught_up|
  // is set when a catch-up asked for by Flush or Close has written everything buffered.
  struct Events {
    std::function<void(uint64_t bytes, bool caught_up)> wrote;
    // The buffer has room again after a refused Push.
    std::function<void()> room;
    // The sink refused a write.
    std::function<void()> refused;
  };

  SinkPipe(std::shared_ptr<URLSessionBodySink> sink, Events events);
  SinkPipe(const SinkPipe&) = delete;
  SinkPipe& operator=(const SinkPipe&) = delete;
  ~SinkPipe();

  // I/O thread. Buffers |size| bytes for the sink; false (and nothing taken) when they do not
  // fit, in which case |room| follows once they would.
  bool Push(const char* data, size_t size);
  // I/O thread. Has the sink thread write what is buffered now, however little.
  void Flush();
  // I/O thread, once. Runs |done| on the sink thread (or here, when nothing is left to write)
  // after the last buffered byte was written or dropped; its argument says whether the sink
  // refused a write.
  void Close(base::OnceCallback<void(bool refused)> done);
  // Whether a refused Push waits for room. Any thread.
  bool WaitingForRoom() const;
  // Whether the sink refused a write. Any thread.
  bool Refused() const;

 private:
  // Sink thread: writes until the buffer is empty.
  void Drain();
  // Posts Drain unless one is on its way. Called with |lock_| held.
  void ScheduleDrainLocked();

  const std::shared_ptr<URLSessionBodySink> sink_;
  const Events events_;

  mutable std::mutex lock_;
  std::unique_ptr<char[]> buffer_;  // made with the first byte
  size_t head_ = 0;                 // first buffered byte; guarded by lock_
  size_t size_ = 0;                 // guarded by lock_
  bool drain_scheduled_ = false;    // guarded by lock_
  bool catch_up_ = false;           // a Flush or Close waits; guarded by lock_
  bool waiting_for_room_ = false;   // guarded by lock_
  bool refused_ = false;            // guarded by lock_
  bool closed_ = false;             // guarded by lock_
  base::OnceCallback<void(bool)> done_;  // guarded by lock_
};

}  // namespace foundation::internal

#endif  // PLATFORM_FOUNDATION_NET_SINK_PIPE_H_
