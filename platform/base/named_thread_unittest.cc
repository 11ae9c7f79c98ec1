#include "platform/base/named_thread.h"

#include <pthread.h>

#include <atomic>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/semaphore.h"

namespace base {
namespace {

// Records the order of its hooks and tasks, all of which run on the thread itself.
class RecordingThread : public NamedThread {
 public:
  explicit RecordingThread(std::string name) : NamedThread(std::move(name)) {}
  ~RecordingThread() override { Stop(); }

  void Record(const std::string& event) { events_.push_back(event); }
  const std::vector<std::string>& events() const { return events_; }

 protected:
  void Init() override {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    os_name_ = name;
    Record("init");
  }
  void CleanUp() override { Record("cleanup"); }

 public:
  std::string os_name_;

 private:
  std::vector<std::string> events_;
};

TEST(NamedThreadTest, InitRunsFirstAndStopRunsWhatWasPostedBeforeIt) {
  RecordingThread thread("Avro Network thread");
  EXPECT_EQ(thread.task_runner(), nullptr);
  ASSERT_TRUE(thread.Start());
  EXPECT_TRUE(thread.IsRunning());
  for (int i = 0; i < 3; ++i) {
    thread.task_runner()->PostTask(FROM_HERE, [&thread, i] {
      EXPECT_TRUE(thread.task_runner()->RunsTasksInCurrentSequence());
      EXPECT_EQ(GetCurrentTaskRunner(), thread.task_runner());
      thread.Record("task " + std::to_string(i));
    });
  }
  EXPECT_FALSE(thread.task_runner()->RunsTasksInCurrentSequence());
  thread.Stop();
  thread.Stop();  // Idempotent.
  EXPECT_FALSE(thread.IsRunning());
  EXPECT_EQ(thread.events(),
            (std::vector<std::string>{"init", "task 0", "task 1", "task 2", "cleanup"}));
  // The OS keeps 15 bytes of the name; the object keeps all of it.
  EXPECT_EQ(thread.os_name_, "Avro Network th");
  EXPECT_EQ(thread.thread_name(), "Avro Network thread");
  // After the stop, posts are refused and what they carry is freed.
  auto carried = std::make_shared<int>(1);
  std::weak_ptr<int> watch = carried;
  EXPECT_FALSE(thread.task_runner()->PostTask(FROM_HERE, [c = std::move(carried)] {}));
  EXPECT_TRUE(watch.expired());
}

TEST(NamedThreadTest, DelayedTasksAndRepliesRunOnTheThread) {
  RecordingThread thread("short");
  ASSERT_TRUE(thread.Start());
  Semaphore done;
  std::atomic<bool> reply_on_thread = false;
  thread.task_runner()->PostDelayedTask(
      FROM_HERE,
      [&] {
        // A reply goes back to the runner current where the task was posted: this thread's.
        thread.task_runner()->PostTaskAndReply(
            FROM_HERE, [] {},
            [&] {
              reply_on_thread = thread.task_runner()->RunsTasksInCurrentSequence();
              done.Signal();
            });
      },
      Milliseconds(5));
  done.Wait();
  EXPECT_TRUE(reply_on_thread);
  EXPECT_EQ(thread.os_name_, "short");
}

}  // namespace
}  // namespace base
