#include "platform/foundation/net/sink_pipe.h"

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>

#include "gtest/gtest.h"

namespace foundation::internal {
namespace {

constexpr auto kGuard = std::chrono::seconds(60);  // against a hang only

// Keeps what it is given; its first write waits until the test lets it go, and it refuses the
// write numbered |refuse_at| (from 1).
class HeldSink : public URLSessionBodySink {
 public:
  bool acceptResponse(const HTTPURLResponse&) override { return true; }
  bool write(const char* data, size_t size) override {
    if (writes_.fetch_add(1) == 0) {
      entered_.set_value();
      if (release_.wait_for(kGuard) != std::future_status::ready) return false;
    }
    if (writes_.load() == refuse_at) return false;
    std::lock_guard<std::mutex> hold(lock_);
    body_.append(data, size);
    return true;
  }

  std::string body() {
    std::lock_guard<std::mutex> hold(lock_);
    return body_;
  }

  int refuse_at = 0;
  std::promise<void> entered_;
  std::promise<void> let_go_;
  std::shared_future<void> release_ = let_go_.get_future().share();

 private:
  std::atomic<int> writes_{0};
  std::mutex lock_;
  std::string body_;
};

struct Heard {
  std::atomic<uint64_t> wrote{0};
  std::atomic<int> refused{0};
  std::promise<void> room;
};

// The events are shared with the sink thread, which may still be writing if a test stops early.
std::shared_ptr<SinkPipe> MakePipe(std::shared_ptr<HeldSink> sink,
                                   std::shared_ptr<Heard> heard) {
  SinkPipe::Events events;
  events.wrote = [heard](uint64_t bytes, bool) { heard->wrote += bytes; };
  events.room = [heard] { heard->room.set_value(); };
  events.refused = [heard] { heard->refused++; };
  return std::make_shared<SinkPipe>(std::move(sink), std::move(events));
}

std::string Chunk(size_t size, int seed) {
  std::string chunk(size, '\0');
  for (size_t i = 0; i < size; ++i) chunk[i] = static_cast<char>(i * 31 + seed);
  return chunk;
}

// A sink that falls behind: the buffer takes 2 MiB, refuses the next chunk whole (so that the
// transfer pauses), says when it has room again, and the sink gets every byte in order before
// the close is answered.
TEST(SinkPipeTest, FullBufferRefusesAChunkWholeUntilTheSinkMakesRoom) {
  auto sink = std::make_shared<HeldSink>();
  auto heard = std::make_shared<Heard>();
  std::shared_ptr<SinkPipe> pipe = MakePipe(sink, heard);
  constexpr size_t kChunk = 64 << 10;
  std::string pushed;
  int seed = 0;
  std::string chunk = Chunk(kChunk, seed);
  while (pipe->Push(chunk.data(), chunk.size())) {
    pushed += chunk;
    chunk = Chunk(kChunk, ++seed);
    ASSERT_LE(pushed.size(), size_t{8} << 20) << "the buffer is unbounded";
  }
  EXPECT_EQ(pushed.size(), size_t{2} << 20);
  EXPECT_TRUE(pipe->WaitingForRoom());
  ASSERT_EQ(sink->entered_.get_future().wait_for(kGuard), std::future_status::ready);
  sink->let_go_.set_value();
  ASSERT_EQ(heard->room.get_future().wait_for(kGuard), std::future_status::ready);
  EXPECT_FALSE(pipe->WaitingForRoom());
  // Room means at least half the buffer.
  for (size_t i = 0; i < (size_t{1} << 20) / kChunk; ++i) {
    ASSERT_TRUE(pipe->Push(chunk.data(), chunk.size()));
    pushed += chunk;
    chunk = Chunk(kChunk, ++seed);
  }
  std::promise<bool> closed;
  pipe->Close([&closed](bool refused) { closed.set_value(refused); });
  std::future<bool> refused = closed.get_future();
  ASSERT_EQ(refused.wait_for(kGuard), std::future_status::ready);
  EXPECT_FALSE(refused.get());
  EXPECT_TRUE(sink->body() == pushed);
  EXPECT_EQ(heard->wrote.load(), pushed.size());
  EXPECT_EQ(heard->refused.load(), 0);
}

// Once the sink refuses a write, it is given nothing more, what was buffered is dropped, the
// refusal is told once, and the close says so.
TEST(SinkPipeTest, RefusedWriteEndsTheSinksBytes) {
  auto sink = std::make_shared<HeldSink>();
  sink->refuse_at = 2;
  sink->let_go_.set_value();
  auto heard = std::make_shared<Heard>();
  std::shared_ptr<SinkPipe> pipe = MakePipe(sink, heard);
  const std::string chunk = Chunk(64 << 10, 7);
  // Less than the buffer holds, and more than one write takes.
  for (int i = 0; i < 24; ++i) ASSERT_TRUE(pipe->Push(chunk.data(), chunk.size()));
  std::promise<bool> closed;
  pipe->Close([&closed](bool refused) { closed.set_value(refused); });
  std::future<bool> refused = closed.get_future();
  ASSERT_EQ(refused.wait_for(kGuard), std::future_status::ready);
  EXPECT_TRUE(refused.get());
  EXPECT_TRUE(pipe->Refused());
  EXPECT_EQ(heard->refused.load(), 1);
  // The first write alone went in.
  EXPECT_GT(sink->body().size(), 0u);
  EXPECT_LE(sink->body().size(), size_t{1} << 20);
  EXPECT_EQ(heard->wrote.load(), sink->body().size());
}

}  // namespace
}  // namespace foundation::internal
