// The stat sender: verbosity filter, refusals after shutdown, the reply through the worker
// pool, replacement by a later Create, and a stress run of senders against a shutdown.
#include "desktop/common/avro_stats/stat_sender_impl.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <thread>

#include "desktop/common/avro_stats/sender_test_support.h"
#include "desktop/common/avro_stats/telemetry_endpoint.h"
#include "platform/base/logging.h"
#include "platform/base/main_loop.h"
#include "platform/base/run_loop.h"
#include "platform/base/scoped_temp_dir.h"
#include "platform/base/thread_pool.h"

namespace {

using sender_test::Collector;
using sender_test::ScopedLogCapture;
using sender_test::Step;
using sender_test::TestMessage;

// Each destruction bumps the shared atomic, so a test can see that a refused writer is deleted
// inside SetExtraPartsWriter, before the call returns.
class CountingWriter : public ExtraPartsWriter {
 public:
  explicit CountingWriter(std::atomic<int>* destroyed)
      : ExtraPartsWriter("guid", ""), destroyed_(destroyed) {}
  ~CountingWriter() override { destroyed_->fetch_add(1); }

 private:
  std::atomic<int>* destroyed_;
};

class StatSenderImplTest : public ::testing::Test {
 protected:
  // SendPendingAndShutdown CHECKs that a worker pool exists, so every test starts one; loop_ gives
  // the test thread the task runner that replies are posted to.
  StatSenderImplTest() { base::ThreadPool::CreateAndStartWithDefaultParams("installer"); }

  // Runs the loop until SendPendingAndShutdown's reply has run.
  void ShutdownAndWait(StatSender* sender) {
    base::RunLoop run;
    sender->SendPendingAndShutdown([this, quit = run.QuitClosure()] {
      ++replies_;
      quit();
    });
    run.Run();
  }

  sender_test::ScopedCountingUuids uuids_;
  base::MainLoop loop_;
  Collector collector_;
  std::atomic<int> destroyed_{0};
  int replies_ = 0;
};

TEST_F(StatSenderImplTest, FiltersByVerbosityAndRefusesWorkAfterShutdown) {
  ScopedLogCapture log;
  // The verbosity limit is 1; the first message's 2 exceeds it, so Send deletes it at once and the
  // count is 1 before any network work.
  StatSenderImpl sender(sender_test::MakeThread(collector_), 1);
  sender.SetTrafficAllowed(true);
  sender.Send(std::make_unique<TestMessage>(false, 2, &destroyed_));
  EXPECT_EQ(destroyed_.load(), 1);

  // Still on the wire while the refusals below come in.
  collector_.Script({Step{201, base::Milliseconds(300)}});
  auto sent = std::make_unique<TestMessage>(false, 1, &destroyed_);
  const int sent_id = sent->id();
  sender.Send(std::move(sent));
  // Waiting for the request to arrive keeps this message on the wire, held 300 ms by the script,
  // while shutdown begins.
  ASSERT_TRUE(collector_.WaitForRequests(1));

  base::RunLoop run;
  // The network thread is detached under the lock before this call returns, so the three calls
  // below find it null: the message is deleted (count 2), the writer is deleted and each logs its
  // warning.
  sender.SendPendingAndShutdown([this, quit = run.QuitClosure()] {
    ++replies_;
    quit();
  });
  sender.Send(std::make_unique<TestMessage>(false, 1, &destroyed_));
  EXPECT_EQ(destroyed_.load(), 2);
  sender.SetTrafficAllowed(false);
  std::atomic<int> writers_destroyed{0};
  sender.SetExtraPartsWriter(std::make_unique<CountingWriter>(&writers_destroyed));
  EXPECT_EQ(writers_destroyed.load(), 1);
  // The reply only comes after the worker pool has flushed the detached thread, so by then the
  // in-flight message has been delivered and deleted (count 3) and is the only one received.
  run.Run();
  EXPECT_EQ(replies_, 1);
  EXPECT_EQ(destroyed_.load(), 3);
  EXPECT_EQ(sender_test::UuidsOf(collector_.AllReceived()), (std::vector<int>{sent_id}));

  // A second call has nothing to stop: only its reply runs.
  ShutdownAndWait(&sender);
  EXPECT_EQ(replies_, 2);

  const std::string text = log.Contents();
  const std::string kFile = ":desktop/common/avro_stats/stat_sender_impl.cc:";
  // Each expected line is split at '%': the head (severity and file) must appear, and the tail
  // with its newline must follow it, so whatever lies between them, such as the line number, can
  // vary.
  for (const std::string& line :
       {"VERBOSE5" + kFile + "%] Message controller_launched will not be sent due to exceeded "
                             "verbosity level",
        "WARNING" + kFile + "%] Attempting to send a message after sender finished",
        "WARNING" + kFile + "%] Attempting traffic control after sender finished",
        "WARNING" + kFile + "%] Attempting setting writer after sender finished"}) {
    const std::string head = line.substr(0, line.find('%'));
    const std::string tail = line.substr(line.find('%') + 1);
    const size_t at = text.find(head);
    ASSERT_NE(at, std::string::npos) << head;
    EXPECT_NE(text.find(tail + "\n", at), std::string::npos) << tail;
  }
}

// Even with nothing queued, the reply still arrives through the pool, and no request reaches the
// collector.
TEST_F(StatSenderImplTest, ShutdownWithNothingQueuedReplies) {
  StatSenderImpl sender(sender_test::MakeThread(collector_), 1);
  ShutdownAndWait(&sender);
  EXPECT_EQ(replies_, 1);
  EXPECT_TRUE(collector_.AllReceived().empty());
}

// A worker pool that has been shut down refuses the final flush. The caller's wait still ends,
// and the message waiting for its retry is sent first instead of going with the refused task.
TEST_F(StatSenderImplTest, RefusedFinalFlushIsSentBeforeTheReply) {
  ScopedLogCapture log;
  std::unique_ptr<MacNetworkThread> thread = sender_test::MakeThread(collector_);
  // With a 300 ms retry delay and a scripted 500, the message is waiting for its retry when the
  // pool is shut down below.
  thread->SetRetryDelayForTesting([](int32_t) { return base::Milliseconds(300); });
  StatSenderImpl sender(std::move(thread), 1);
  collector_.ScriptStatuses({500});
  sender.SetTrafficAllowed(true);
  sender.Send(std::make_unique<TestMessage>(false, 1, &destroyed_));
  ASSERT_TRUE(collector_.WaitForRequests(1));
  // A pool that has been shut down makes PostTaskAndReply refuse, which forces the flush onto the
  // calling thread.
  base::ThreadPool::GetInstance()->Shutdown();

  base::RunLoop run;
  // The guard quits the loop after 20 s, above the 15 s refused-flush limit, so a lost reply fails
  // the expectations instead of hanging the test.
  base::TaskHandle guard =
      loop_.task_runner()->PostCancelableDelayedTask(FROM_HERE, run.QuitClosure(), base::Seconds(20));
  sender.SendPendingAndShutdown([this, quit = run.QuitClosure()] {
    ++replies_;
    quit();
  });
  run.Run();
  guard.Cancel();
  EXPECT_EQ(replies_, 1);
  std::vector<sender_test::Received> received = collector_.AllReceived();
  // Two requests: the scripted 500 and then the retry, sent during the caller-thread flush, which
  // gets 201; the message is deleted once.
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[1].status, 201);
  EXPECT_EQ(destroyed_.load(), 1);
  EXPECT_NE(log.Contents().find("ERROR:desktop/common/avro_stats/stat_sender_impl.cc:"),
            std::string::npos);
  EXPECT_NE(log.Contents().find("] The worker pool refused the final flush; sending what is "
                                "pending on this thread\n"),
            std::string::npos)
      << log.Contents();
}

TEST_F(StatSenderImplTest, CreateFlushesAndStopsThePreviousSender) {
  // The fields are in declaration order: plain HTTP, loopback host, the collector's port, the test
  // path and a verbosity limit of 1.
  const TelemetryEndpoint endpoint{1, "127.0.0.1", collector_.port(), sender_test::kPath, 1};
  StatSender::Create(sender_test::MakeContext(), std::make_unique<HeaderProvider>(), endpoint);
  StatSender* first = StatSender::Get();
  ASSERT_NE(first, nullptr);
  first->SetTrafficAllowed(true);
  collector_.Script({Step{201, base::Milliseconds(300)}});
  first->Send(std::make_unique<TestMessage>(false, 1, &destroyed_));

  // The second Create destroys the first sender, whose destructor flushes and joins its thread, so
  // on return the delayed delivery has finished and its message has been deleted.
  StatSender::Create(sender_test::MakeContext(), std::make_unique<HeaderProvider>(), endpoint);
  EXPECT_EQ(collector_.AllReceived().size(), 1u);
  EXPECT_EQ(destroyed_.load(), 1);
  ASSERT_NE(StatSender::Get(), nullptr);
  ShutdownAndWait(StatSender::Get());
  EXPECT_EQ(replies_, 1);
}

// Fails the test (and ends the process) when Disarm does not come in time, instead of hanging.
class Watchdog {
 public:
  // The predicate guards against spurious wake-ups and against a Disarm that comes before the wait
  // starts; a timeout aborts the whole process.
  explicit Watchdog(std::chrono::seconds limit)
      : thread_([this, limit] {
          std::unique_lock<std::mutex> hold(lock_);
          if (!disarmed_.wait_for(hold, limit, [this] { return done_; })) {
            fprintf(stderr, "Watchdog: the stress run hangs.\n");
            std::abort();
          }
        }) {}
  // Disarming in the destructor joins the thread even when an ASSERT leaves the test early; a
  // second Disarm finds the thread no longer joinable.
  ~Watchdog() { Disarm(); }
  void Disarm() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      done_ = true;
    }
    disarmed_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::mutex lock_;
  std::condition_variable disarmed_;
  bool done_ = false;
  std::thread thread_;
};

// Where each message of the stress run was destroyed: on the thread that sent it (refused)
// or elsewhere (accepted, then delivered).
struct Fate {
  std::atomic<int> destroyed{0};
  std::atomic<bool> on_sender_thread{false};
};

class StressMessage : public TestMessage {
 public:
  // The constructing thread is the one that calls Send, because each sender thread makes its own
  // messages.
  explicit StressMessage(Fate* fate) : fate_(fate), sender_(std::this_thread::get_id()) {}
  ~StressMessage() override {
    fate_->on_sender_thread.store(std::this_thread::get_id() == sender_);
    fate_->destroyed.fetch_add(1);
  }

 private:
  Fate* const fate_;
  const std::thread::id sender_;
};

TEST_F(StatSenderImplTest, SendersRacingAShutdownLoseNothingAndDeliverNothingTwice) {
  Watchdog watchdog(std::chrono::seconds(120));
  constexpr int kThreads = 4;
  constexpr int kPerThread = 60;
  // A few requests fail, so retries run during the race too; fewer than five, since the retry
  // budget is only renewed by queuing and the tail of the flush would otherwise dump.
  std::vector<Step> script;
  for (int i = 0; i < kThreads * kPerThread; ++i) {
    // Of the 240 steps, i % 60 == 3 fails those at 3, 63, 123 and 183: four 500s.
    script.push_back(Step{i % 60 == 3 ? 500 : 201});
  }
  collector_.Script(std::move(script));

  auto sender = std::make_unique<StatSenderImpl>(sender_test::MakeThread(collector_), 1);
  sender->SetTrafficAllowed(true);
  std::vector<Fate> fates(kThreads * kPerThread);
  // Ids are recorded before Send, because once Send returns the message may already have been
  // deleted.
  std::map<int, Fate*> by_uuid;
  std::mutex by_uuid_lock;
  std::atomic<int> replies{0};

  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t) {
    senders.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        Fate* fate = &fates[t * kPerThread + i];
        auto message = std::make_unique<StressMessage>(fate);
        {
          std::lock_guard<std::mutex> hold(by_uuid_lock);
          by_uuid[message->id()] = fate;
        }
        sender->Send(std::move(message));
        if (i % 8 == 0) std::this_thread::yield();
      }
    });
  }
  // A random 0–39 ms delay places the shutdown at varying points among the sends; this thread's
  // own MainLoop gives the reply a task runner to run on.
  std::thread shutter([&] {
    std::mt19937 random(std::random_device{}());
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 40));
    base::MainLoop loop;
    base::RunLoop run;
    sender->SendPendingAndShutdown([&replies, quit = run.QuitClosure()] {
      replies.fetch_add(1);
      quit();
    });
    run.Run();
  });
  for (std::thread& thread : senders) thread.join();
  shutter.join();
  // After the shutdown, the network thread is already detached, so this destructor has nothing to
  // flush.
  sender.reset();
  watchdog.Disarm();

  EXPECT_EQ(replies.load(), 1);
  std::map<int, int> delivered;
  for (const sender_test::Received& received : collector_.AllReceived()) {
    // Only 201 responses count as deliveries; failed attempts that were later retried are left
    // out.
    if (received.status == 201) ++delivered[sender_test::Decode(received.body).uuid];
  }
  int accepted = 0;
  // Every message must be deleted exactly once. Deletion on its sender's thread means it was
  // refused and must never be delivered; deletion elsewhere means it was accepted and must be
  // delivered exactly once, despite the retries.
  for (const auto& [uuid, fate] : by_uuid) {
    ASSERT_EQ(fate->destroyed.load(), 1) << uuid;
    if (fate->on_sender_thread.load()) {
      EXPECT_EQ(delivered.count(uuid), 0u) << uuid;
    } else {
      ++accepted;
      EXPECT_EQ(delivered[uuid], 1) << uuid;
    }
  }
  EXPECT_EQ(static_cast<int>(by_uuid.size()), kThreads * kPerThread);
  RecordProperty("accepted", accepted);
}

}  // namespace
