// The bounded buffer between the I/O thread and a body sink.
#include "platform/foundation/net/sink_pipe.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/base/location.h"
#include "platform/base/logging.h"
#include "platform/foundation/net/io_thread.h"

namespace foundation::internal {
namespace {

// Enough to keep the sink busy while the I/O thread refills it; small beside a process's size.
constexpr size_t kBufferBytes = 2 << 20;
// The sink thread is woken when this much waits: a few wake-ups per megabyte at most.
constexpr size_t kWakeBytes = 256 << 10;
// A sink write takes at most this much, so the buffer frees up as it goes.
constexpr size_t kMaxWriteBytes = 1 << 20;

}  // namespace

SinkPipe::SinkPipe(std::shared_ptr<URLSessionBodySink> sink, Events events)
    : sink_(std::move(sink)), events_(std::move(events)) {}

SinkPipe::~SinkPipe() = default;

bool SinkPipe::Push(const char* data, size_t size) {
  std::lock_guard<std::mutex> hold(lock_);
  DCHECK(!closed_) << "pushed after close";
  if (refused_) return true;  // the sink takes nothing more; the transfer hears of it
  if (size > kBufferBytes - size_) {
    waiting_for_room_ = true;
    ScheduleDrainLocked();
    return false;
  }
  if (!buffer_) buffer_ = std::make_unique<char[]>(kBufferBytes);
  const size_t tail = (head_ + size_) % kBufferBytes;
  const size_t first = std::min(size, kBufferBytes - tail);
  memcpy(buffer_.get() + tail, data, first);
  memcpy(buffer_.get(), data + first, size - first);
  size_ += size;
  if (size_ >= kWakeBytes) ScheduleDrainLocked();
  return true;
}

void SinkPipe::Flush() {
  std::lock_guard<std::mutex> hold(lock_);
  if (size_ == 0 && !drain_scheduled_) return;
  catch_up_ = true;
  ScheduleDrainLocked();
}

void SinkPipe::Close(base::OnceCallback<void(bool refused)> done) {
  bool refused = false;
  {
    std::lock_guard<std::mutex> hold(lock_);
    CHECK(!closed_) << "closed twice";
    closed_ = true;
    if (size_ > 0 || drain_scheduled_) {
      done_ = std::move(done);
      catch_up_ = true;
      ScheduleDrainLocked();
      return;
    }
    refused = refused_;
  }
  std::move(done)(refused);
}

bool SinkPipe::WaitingForRoom() const {
  std::lock_guard<std::mutex> hold(lock_);
  return waiting_for_room_;
}

bool SinkPipe::Refused() const {
  std::lock_guard<std::mutex> hold(lock_);
  return refused_;
}

void SinkPipe::ScheduleDrainLocked() {
  if (drain_scheduled_) return;
  drain_scheduled_ = true;
  IOThread::SinkQueue()->PostTask(FROM_HERE, [self = shared_from_this()] { self->Drain(); });
}

void SinkPipe::Drain() {
  std::unique_lock<std::mutex> hold(lock_);
  const bool was_refused = refused_;
  while (size_ > 0 && !refused_) {
    const size_t piece = std::min({size_, kBufferBytes - head_, kMaxWriteBytes});
    const char* data = buffer_.get() + head_;
    // The bytes in [head_, head_ + piece) are the sink's until released below: Push writes only
    // past the buffered end.
    hold.unlock();
    const bool written = sink_->write(data, piece);
    hold.lock();
    if (!written) {
      refused_ = true;
      break;
    }
    head_ = (head_ + piece) % kBufferBytes;
    size_ -= piece;
    const bool room = waiting_for_room_ && kBufferBytes - size_ >= kBufferBytes / 2;
    if (room) waiting_for_room_ = false;
    hold.unlock();
    events_.wrote(piece, false);
    if (room) events_.room();
    hold.lock();
  }
  if (refused_) {
    // Dropped: the sink takes nothing more, and a paused transfer must hear of it to end.
    head_ = size_ = 0;
    waiting_for_room_ = false;
  }
  const bool refused = refused_;
  const bool caught_up = std::exchange(catch_up_, false);
  drain_scheduled_ = false;
  base::OnceCallback<void(bool)> done = std::move(done_);
  hold.unlock();
  if (refused && !was_refused) events_.refused();
  if (caught_up) events_.wrote(0, true);
  if (done) std::move(done)(refused);
}

}  // namespace foundation::internal
