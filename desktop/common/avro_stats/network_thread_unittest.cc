// The network thread's queue, back-off, dumps, traffic control and shutdown, against a loopback
// collector; the counters are read back from the bodies it received.
#include "desktop/common/avro_stats/network_thread.h"

#include <gtest/gtest.h>

#include <limits>

#include "desktop/common/avro_stats/sender_test_support.h"

namespace {

using sender_test::Collector;
using sender_test::Decode;
using sender_test::Decoded;
using sender_test::Step;
using sender_test::TestMessage;
using sender_test::UuidsOf;

// Checks 2^failures x 400000 us case by case: 1 gives 800000 and 4 gives 6400000. 2^100 x 400000
// is above the int64 maximum, so the result saturates at that maximum.
TEST(NetworkThreadRetryDelayTest, DoublesFrom800MillisecondsAndSaturates) {
  const struct {
    int32_t failures;
    int64_t micros;
  } kCases[] = {
      {1, 800000},
      {2, 1600000},
      {3, 3200000},
      {4, 6400000},
      {0, 400000},
      {100, std::numeric_limits<int64_t>::max()},
  };
  for (const auto& c : kCases) {
    // Streaming the failure count names the row of a failing case.
    EXPECT_EQ(NetworkThread::ComputeRetryDelay(c.failures).count(), c.micros) << c.failures;
  }
}

// thread_ is declared after collector_ and retry_counts_ because its initializer reads both.
// uuids_ comes first, so every message gets a counting UUID.
class NetworkThreadTest : public ::testing::Test {
 protected:
  // Each message adds to destroyed_ when it is deleted, so a test can check that sent and dumped
  // messages alike are freed.
  std::unique_ptr<TestMessage> Message(bool priority = false) {
    return std::make_unique<TestMessage>(priority, 1, &destroyed_);
  }

  sender_test::ScopedCountingUuids uuids_;
  Collector collector_;
  std::vector<int32_t> retry_counts_;
  std::unique_ptr<MacNetworkThread> thread_ = sender_test::MakeThread(collector_, &retry_counts_);
  std::atomic<int> destroyed_{0};
};

// Traffic stays off until all three messages are queued, so the first attempt already sees
// messages_total 3. Failure counts 1 to 4 each schedule a retry. The fifth failure exceeds the
// limit and dumps all three, and the fourth message then gets the collector's default 201.
TEST_F(NetworkThreadTest, FiveFailuresOfTheFirstDumpAllThreeQueued) {
  collector_.ScriptStatuses({500, 500, 500, 500, 500});
  thread_->Launch();
  auto first = Message();
  const int first_id = first->id();
  thread_->SendAvroMessage(std::move(first));
  thread_->SendAvroMessage(Message());
  thread_->SendAvroMessage(Message());
  thread_->SetTrafficAllowed(true);
  ASSERT_TRUE(collector_.WaitForRequests(5));
  auto last = Message();
  const int last_id = last->id();
  thread_->SendAvroMessage(std::move(last));
  thread_->Shutdown();

  std::vector<sender_test::Received> received = collector_.AllReceived();
  ASSERT_EQ(received.size(), 6u);
  for (int i = 0; i < 5; ++i) {
    Decoded attempt = Decode(received[i].body);
    ASSERT_TRUE(attempt.ok);
    EXPECT_EQ(attempt.uuid, first_id);
    // The counters are built before the attempt is counted, so the i-th attempt carries i.
    EXPECT_EQ(attempt.counters.send_attempts_total, i);
    EXPECT_EQ(attempt.counters.messages_total, 3);
  }
  // The fifth failure dumps instead of asking for a delay, so the back-off is asked only four
  // times.
  EXPECT_EQ(retry_counts_, (std::vector<int32_t>{1, 2, 3, 4}));
  Decoded after = Decode(received[5].body);
  EXPECT_EQ(after.uuid, last_id);
  EXPECT_EQ(after.counters.dumps_total, 1);
  EXPECT_EQ(after.counters.dumped_messages_total, 3);
  EXPECT_EQ(after.counters.messages_total, 4);
  EXPECT_EQ(after.counters.send_attempts_total, 5);
  EXPECT_EQ(after.counters.successfully_sent_total, 0);
  // Three messages are freed by the dump and one after it is sent.
  EXPECT_EQ(destroyed_.load(), 4);
}

// The five failures that dump are counted since the most recent message was queued, whichever
// message failed: B is queued while A waits for its retry, and is dumped after two attempts.
TEST_F(NetworkThreadTest, RetryBudgetIsSharedByTheQueue) {
  auto a = Message();
  auto b = Message();
  const int a_id = a->id(), b_id = b->id();
  MacNetworkThread* thread = thread_.get();
  std::vector<Step> script;
  // B's task is posted while the network thread is blocked in A's first exchange. That exchange's
  // failure is counted 1 first. B's task then runs, resets the count to 0 and returns, because a
  // retry is already scheduled.
  script.push_back(Step{500, {}, [&] { thread->SendAvroMessage(std::move(b)); }});
  // After the first step, A fails three more times and is then delivered, and B fails twice.
  for (int status : {500, 500, 500, 201, 500, 500}) script.push_back(Step{status});
  collector_.Script(std::move(script));
  thread_->Launch();
  thread_->SetTrafficAllowed(true);
  thread_->SendAvroMessage(std::move(a));
  ASSERT_TRUE(collector_.WaitForRequests(7));
  auto c = Message();
  const int c_id = c->id();
  thread_->SendAvroMessage(std::move(c));
  thread_->Shutdown();

  std::vector<sender_test::Received> received = collector_.AllReceived();
  EXPECT_EQ(UuidsOf(received),
            (std::vector<int>{a_id, a_id, a_id, a_id, a_id, b_id, b_id, c_id}));
  // The two 1s come before and after B's reset. B's failures reach 4 and 5, and the fifth dumps
  // only B.
  EXPECT_EQ(retry_counts_, (std::vector<int32_t>{1, 1, 2, 3, 4}));
  Decoded last = Decode(received.back().body);
  EXPECT_EQ(last.counters.dumps_total, 1);
  EXPECT_EQ(last.counters.dumped_messages_total, 1);
  EXPECT_EQ(last.counters.successfully_sent_total, 1);
  EXPECT_EQ(last.counters.send_attempts_total, 7);
  EXPECT_EQ(last.counters.messages_total, 3);
  EXPECT_EQ(destroyed_.load(), 3);
}

// Queued while the first message waits for its retry: the priority ones go before it.
TEST_F(NetworkThreadTest, PriorityMessagesGoFirstInReverseOrder) {
  auto thread = sender_test::MakeThread(collector_);
  // The 300 ms back-off keeps the retry pass behind the four queuing tasks posted during x's
  // failed exchange.
  thread->SetRetryDelayForTesting([](int32_t) { return base::Milliseconds(300); });
  auto x = Message();
  auto n1 = Message(), n2 = Message();
  auto p1 = Message(true), p2 = Message(true);
  // n1 and n2 are appended behind x. p1 is pushed to the front, then p2 is pushed ahead of it, so
  // the retry sends p2, p1, x, n1 and n2.
  const std::vector<int> expected = {x->id(), p2->id(), p1->id(), x->id(), n1->id(), n2->id()};
  MacNetworkThread* raw = thread.get();
  collector_.Script({Step{500, {}, [&] {
                          raw->SendAvroMessage(std::move(n1));
                          raw->SendAvroMessage(std::move(n2));
                          raw->SendAvroMessage(std::move(p1));
                          raw->SendAvroMessage(std::move(p2));
                        }}});
  thread->Launch();
  thread->SetTrafficAllowed(true);
  thread->SendAvroMessage(std::move(x));
  ASSERT_TRUE(collector_.WaitForRequests(6));
  thread->Shutdown();
  EXPECT_EQ(UuidsOf(collector_.AllReceived()), expected);
}

TEST_F(NetworkThreadTest, WithoutTrafficOnlyPriorityMessagesLeaveUntilAllowed) {
  thread_->Launch();
  auto waiting = Message();
  auto priority = Message(true);
  const std::vector<int> expected = {priority->id(), waiting->id()};
  thread_->SendAvroMessage(std::move(waiting));
  thread_->SendAvroMessage(std::move(priority));
  // While traffic is off, the pass stops at the plain message at the front. The later priority
  // message is pushed ahead of it and is the only one sent.
  ASSERT_TRUE(collector_.WaitForRequests(1));
  thread_->SetTrafficAllowed(true);
  ASSERT_TRUE(collector_.WaitForRequests(2));
  thread_->Shutdown();
  EXPECT_EQ(UuidsOf(collector_.AllReceived()), expected);
  EXPECT_EQ(destroyed_.load(), 2);
}

// The shutting-down pass finds traffic forbidden and clears the queue instead of sending it.
TEST_F(NetworkThreadTest, ShutdownWithoutTrafficDropsTheQueue) {
  thread_->Launch();
  thread_->SendAvroMessage(Message());
  thread_->SendAvroMessage(Message());
  thread_->Shutdown();
  EXPECT_TRUE(collector_.AllReceived().empty());
  EXPECT_EQ(destroyed_.load(), 2);
  EXPECT_FALSE(thread_->IsRunning());
}

// Nothing was ever queued, so in_flight_ is false and Shutdown goes straight to the clean-up and
// the join.
TEST_F(NetworkThreadTest, ShutdownWithNothingQueuedJoinsAtOnce) {
  thread_->Launch();
  thread_->SetTrafficAllowed(true);
  thread_->Shutdown();
  EXPECT_FALSE(thread_->IsRunning());
  EXPECT_TRUE(collector_.AllReceived().empty());
}

// The first 500 schedules a 300 ms retry. Shutdown waits while in_flight_ holds, so the retry
// fails once more and a third attempt gets the default 201.
TEST_F(NetworkThreadTest, ShutdownWaitsThroughAPendingRetry) {
  auto thread = sender_test::MakeThread(collector_);
  thread->SetRetryDelayForTesting([](int32_t) { return base::Milliseconds(300); });
  collector_.ScriptStatuses({500, 500});
  thread->Launch();
  thread->SetTrafficAllowed(true);
  thread->SendAvroMessage(Message());
  ASSERT_TRUE(collector_.WaitForRequests(1));
  thread->Shutdown();
  std::vector<sender_test::Received> received = collector_.AllReceived();
  ASSERT_EQ(received.size(), 3u);
  EXPECT_EQ(received.back().status, 201);
  EXPECT_EQ(destroyed_.load(), 1);
}

// A shutdown whose time runs out while a retry waits drops the queue at once and says how many
// messages it dropped.
TEST_F(NetworkThreadTest, ShutdownWithinDropsWhatTheTimeLimitLeaves) {
  sender_test::ScopedLogCapture log;
  auto thread = sender_test::MakeThread(collector_);
  // A one-hour back-off means only the time limit can end the wait. The second message waits
  // behind the scheduled retry. After 200 ms the posted pass clears both messages and logs 2.
  thread->SetRetryDelayForTesting([](int32_t) { return base::Seconds(3600); });
  collector_.ScriptStatuses({500});
  thread->Launch();
  thread->SetTrafficAllowed(true);
  thread->SendAvroMessage(Message());
  thread->SendAvroMessage(Message());
  ASSERT_TRUE(collector_.WaitForRequests(1));
  thread->ShutdownWithin(base::Milliseconds(200));
  EXPECT_FALSE(thread->IsRunning());
  EXPECT_EQ(collector_.AllReceived().size(), 1u);
  EXPECT_EQ(destroyed_.load(), 2);
  const std::string text = log.Contents();
  // The warning line's prefix names the logging file, and the dropped count follows the message
  // text.
  const size_t at = text.find("WARNING:desktop/common/avro_stats/network_thread.cc:");
  ASSERT_NE(at, std::string::npos) << text;
  EXPECT_NE(text.find("] Flush time limit reached. Messages dropped: 2\n", at), std::string::npos)
      << text;
}

// The queue of a thread that is destroyed unshut is freed with it.
TEST_F(NetworkThreadTest, DestroyingTheThreadDeletesWhatItHolds) {
  // Traffic is never allowed, so the message stays queued. The count shows it is deleted when the
  // thread object goes, without a Shutdown.
  thread_->Launch();
  thread_->SendAvroMessage(Message());
  thread_->SetExtraPartsWriter(std::make_unique<ExtraPartsWriter>("guid", ""));
  thread_.reset();
  EXPECT_EQ(destroyed_.load(), 1);
}

}  // namespace
