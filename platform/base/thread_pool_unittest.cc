/*
 * Tests the pool's process-wide instance and where its replies land, its shutdown (queued tasks
 * finish, delayed ones not yet due are freed), a background queue posting back to the main loop,
 * and a scope that gives a thread with no loop one to receive a reply on. Every pool built here is
 * shut down before its test returns.
 */
#include "platform/base/thread_pool.h"

#include <atomic>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "platform/base/background_queue.h"
#include "platform/base/main_loop.h"
#include "platform/base/main_thread_task_scope.h"
#include "platform/base/run_loop.h"
#include "platform/base/semaphore.h"

namespace base {
namespace {

TEST(ThreadPoolTest, ReplyComesBackToThePostersLoop) {
  ThreadPool::CreateAndStartWithDefaultParams("installer");
  ThreadPool* pool = ThreadPool::GetInstance();
  ASSERT_NE(pool, nullptr);
  EXPECT_EQ(pool->name(), "installer");
  MainLoop loop;
  RunLoop run_loop;
  std::thread::id task_thread;
  std::thread::id reply_thread;
  pool->PostTaskAndReply(
      FROM_HERE, [&] { task_thread = std::this_thread::get_id(); },
      [&] {
        reply_thread = std::this_thread::get_id();
        run_loop.Quit();
      });
  run_loop.Run();
  EXPECT_NE(task_thread, std::this_thread::get_id());
  EXPECT_EQ(reply_thread, std::this_thread::get_id());
  // A new instance replaces (and shuts down) the earlier one.
  std::shared_ptr<TaskRunner> old_runner = pool->CreateTaskRunner();
  ThreadPool::Create("installer");
  // Create deleted the old pool, but this runner still holds its Core, now shutting down, which
  // refuses the post.
  EXPECT_FALSE(old_runner->PostTask(FROM_HERE, [] {}));
  // The new instance was never started, so this joins no workers and only makes later posts fail.
  ThreadPool::GetInstance()->Shutdown();
}

TEST(ThreadPoolTest, ShutdownFinishesQueuedTasksAndFreesDelayedOnes) {
  ThreadPool pool("pool");
  std::atomic<int> ran = 0;
  auto carried = std::make_shared<int>(0);
  std::weak_ptr<int> watch = carried;
  // Posted before Start: they wait for the workers.
  for (int i = 0; i < 50; ++i) pool.PostTask(FROM_HERE, [&ran] { ++ran; });
  // An hour away, so never due before Shutdown; the lambda holds the only reference to carried.
  pool.CreateTaskRunner()->PostDelayedTask(FROM_HERE, [c = std::move(carried)] {}, Seconds(3600));
  pool.Start(3);
  Semaphore due;
  pool.CreateTaskRunner()->PostDelayedTask(FROM_HERE, [&due] { due.Signal(); }, Milliseconds(5));
  due.Wait();
  pool.Shutdown();
  // Shutdown lets the workers empty the ready queue before they leave, so all fifty ran.
  EXPECT_EQ(ran, 50);
  // The delayed task came back from TakeLeftovers unrun and was destroyed inside Shutdown, freeing
  // its capture.
  EXPECT_TRUE(watch.expired());
  EXPECT_FALSE(pool.PostTask(FROM_HERE, [] {}));
  // The workers were already joined and cleared, so a second call has nothing left to do.
  pool.Shutdown();
}

TEST(BackgroundQueueTest, RunsOffTheMainThreadAndPostsResultsBack) {
  MainLoop loop;
  RunLoop run_loop;
  std::shared_ptr<TaskRunner> main_runner = loop.task_runner();
  std::atomic<bool> on_worker = false;
  bool result_on_main = false;
  BackgroundQueue::GetHighPriorityQueue()->PostTask(FROM_HERE, [&, main_runner] {
    on_worker = !main_runner->RunsTasksInCurrentSequence();
    main_runner->PostTask(FROM_HERE, [&, main_runner] {
      result_on_main = main_runner->RunsTasksInCurrentSequence();
      run_loop.Quit();
    });
  });
  run_loop.Run();
  EXPECT_TRUE(on_worker);
  EXPECT_TRUE(result_on_main);
}

TEST(MainThreadTaskScopeTest, ServesRepliesOnAThreadWithoutALoopAndReusesAnExistingOne) {
  ThreadPool pool("scope");
  pool.Start(1);
  std::thread bare([&pool] {
    EXPECT_FALSE(HasCurrentTaskRunner());
    {
      MainThreadTaskScope scope;
      RunLoop run_loop;
      pool.PostTaskAndReply(FROM_HERE, [] {}, run_loop.QuitClosure());
      run_loop.Run();
    }
    EXPECT_FALSE(HasCurrentTaskRunner());
  });
  bare.join();
  MainLoop loop;
  {
    MainThreadTaskScope scope;
    // An existing loop on the thread is reused, and it is still current once the scope ends.
    EXPECT_EQ(scope.loop(), &loop);
  }
  EXPECT_EQ(MainLoop::Current(), &loop);
  pool.Shutdown();
}

}  // namespace
}  // namespace base
