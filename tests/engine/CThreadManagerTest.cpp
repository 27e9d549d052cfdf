// The worker pool: hand-out, recycle, stop, and opening the shared output file.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "EngineFixture.h"
#include "engine/CDownloadTaskManager.h"
#include "engine/CDownloadThreadManager.h"
#include "engine/CThreadManager.h"

namespace engine_test {
namespace {

// Marks each task done at once and counts its runs. The count is atomic because the worker's
// thread raises it while the test's thread reads it.
class CountingThread : public CThread {
 public:
  CountingThread() : CThread(nullptr) {}
  void taskBusiness() override {
    ++runs;
    task()->status = TASK_DONE;
  }
  std::atomic<int> runs{0};
};

// Runs out of memory in every task.
class StarvedThread : public CThread {
 public:
  StarvedThread() : CThread(nullptr) {}
  void taskBusiness() override { throw std::bad_alloc(); }
  // Rises only if the bad_alloc thrown by taskBusiness is caught and turned into this call.
  void taskFailed() override { ++failures; }
  std::atomic<int> failures{0};
};

class CountingPool : public CThreadManager {
 public:
  CountingPool() : CThreadManager(nullptr) {}
  int createThreads(int count) override {
    for (int i = 0; i < count; ++i) {
      auto thread = std::make_unique<CountingThread>();
      // The raw pointer is taken before the move below leaves `thread` null; the pool owns the
      // worker from then on.
      threads.push_back(thread.get());
      if (thread->init() == 1) addStartedThread(std::move(thread));
    }
    return static_cast<int>(threadCount());
  }
  std::vector<CountingThread*> threads;
};

// True when the file is the image of a running program.
bool textBusy(const std::string& path) {
  // Opening for writing is what Linux refuses with ETXTBSY while a program runs from the file; a
  // read-only open would succeed. Without O_CREAT, a missing path is not created and gives false.
  const int fd = ::open(path.c_str(), O_RDWR);
  if (fd >= 0) ::close(fd);
  return fd < 0 && errno == ETXTBSY;
}

// Starts a copy of /bin/sleep from path; the file is then the image of a running program.
pid_t runImage(const std::string& path) {
  std::filesystem::copy_file("/bin/sleep", path);
  const pid_t child = fork();
  if (child == 0) {
    execl(path.c_str(), path.c_str(), "30", static_cast<char*>(nullptr));
    // Reached only when execl fails; _exit keeps the child from running the test process's exit
    // handlers.
    _exit(127);
  }
  return child;
}

// Polls about once a millisecond, up to 5000 times. The condition is evaluated again after it
// first holds, so one with side effects must bear repeating.
bool waitUntil(const std::function<bool()>& condition) {
  for (int i = 0; i < 5000 && !condition(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return condition();
}

TEST(ThreadPoolTest, HandsOutRecyclesAndStops) {
  CountingPool pool;
  ASSERT_EQ(pool.createThreads(2), 2);
  CTask tasks[3];
  for (int i = 0; i < 3; ++i) tasks[i].id = i + 1;
  EXPECT_TRUE(pool.giveTaskToAThreadTodo(&tasks[0]));
  EXPECT_TRUE(pool.giveTaskToAThreadTodo(&tasks[1]));
  EXPECT_FALSE(pool.giveTaskToAThreadTodo(&tasks[2]));  // nobody idle
  EXPECT_EQ(pool.busyCount(), 2u);
  ASSERT_TRUE(waitUntil([&] { return tasks[0].status == TASK_DONE && tasks[1].status == TASK_DONE; }));
  // A task turns TASK_DONE while its worker is still inside taskBusiness, so a single recycle
  // could come too early; it is repeated until both workers are idle.
  ASSERT_TRUE(waitUntil([&] {
    pool.recycleThreads();
    return pool.idleCount() == 2;
  }));
  EXPECT_EQ(pool.busyCount(), 0u);
  EXPECT_TRUE(pool.giveTaskToAThreadTodo(&tasks[2]));
  ASSERT_TRUE(waitUntil([&] { return tasks[2].status == TASK_DONE; }));
  ASSERT_TRUE(waitUntil([&] {
    pool.recycleThreads();
    return pool.idleCount() == 2;
  }));
  pool.stopThreads();
  EXPECT_EQ(pool.threads[0]->state(), THREAD_STOP);
  // Two tasks from the first round plus the third, accepted on its second offer: the refused
  // hand-out ran nothing.
  EXPECT_EQ(pool.threads[0]->runs + pool.threads[1]->runs, 3);
}

TEST(ThreadPoolTest, OutOfMemoryEndsTheTaskNotTheWorker) {
  StarvedThread thread;
  ASSERT_EQ(thread.init(), 1);
  CTask task;
  // The second round shows that the worker outlived the first exception.
  for (int round = 1; round <= 2; ++round) {
    thread.doTask(&task);
    ASSERT_TRUE(waitUntil([&] { return thread.failures.load() == round && thread.state() == THREAD_IDLE; }));
  }
  // The stop state is set before the wake, so the woken worker finds it.
  thread.setState(THREAD_STOP);
  thread.wake();
  EXPECT_TRUE(thread.join(5000));
}

TEST(ThreadPoolTest, EmptyPoolHasNoFreeThread) {
  CountingPool pool;
  EXPECT_EQ(pool.getOneFreeThreads(), nullptr);
  CTask task;
  EXPECT_FALSE(pool.giveTaskToAThreadTodo(&task));
}

class DownloadPoolTest : public EngineTest {};

TEST_F(DownloadPoolTest, ZeroThreadsStillOpensTheFile) {
  CDownloadThreadManager pool(Path("new.bin"));
  // 0 means no workers but an opened file; a failed open gives -1.
  EXPECT_EQ(pool.createThreads(0), 0);
  EXPECT_TRUE(std::filesystem::exists(Path("new.bin")));
}

TEST_F(DownloadPoolTest, ExistingFileIsReusedInPlace) {
  dir.Write("part.bin", "0123456789");
  CDownloadThreadManager pool(Path("part.bin"));
  // The open must not truncate: all ten bytes are still there afterwards.
  EXPECT_EQ(pool.createThreads(3), 3);
  EXPECT_EQ(testing_support::ReadWholeFile(Path("part.bin")), "0123456789");
}

TEST_F(DownloadPoolTest, UnopenableFileIsReported) {
  CDownloadThreadManager pool(Path("no/such/folder/out.bin"));
  EXPECT_EQ(pool.createThreads(2), -1);
  EXPECT_TRUE(telemetry.HasGa4("Other", "OpenFileErrCode", std::to_string(ENOENT)));
}

// The output path is the image of a running program: the finder ends it and the open
// is retried.
TEST_F(DownloadPoolTest, BusyExecutableIsFreedThroughTheFinder) {
  const std::string image = Path("busy.bin");
  const pid_t child = runImage(image);
  // A failed fork gives -1, and kill(-1, SIGKILL) would signal every process the user may signal.
  ASSERT_GT(child, 0);
  // Wait until the child runs the image (opening it for writing then fails).
  ASSERT_TRUE(waitUntil([&] { return textBusy(image); }));
  std::string asked;
  CDownloadThreadManager pool(image, [&](const std::string& path, bool kill, bool) {
    asked = path;
    if (kill) {
      ::kill(child, SIGKILL);
      // SIGKILL takes effect asynchronously; waiting for the child's end ensures the image is
      // released before the open is retried.
      waitpid(child, nullptr, 0);
    }
    return true;
  });
  EXPECT_EQ(pool.createThreads(1), 1);
  EXPECT_EQ(asked, image);
}

TEST_F(DownloadPoolTest, FileThatStaysBusyFails) {
  const std::string image = Path("busy2.bin");
  const pid_t child = runImage(image);
  ASSERT_TRUE(waitUntil([&] { return textBusy(image); }));
  {
    // The child is killed only after this block, so the file stays busy for the pool's whole life.
    CDownloadThreadManager pool(image);  // default finder finds nothing
    EXPECT_EQ(pool.createThreads(1), -1);
  }
  ::kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  // The reported code is the Windows one, not the errno value of ETXTBSY, which is 26 on Linux.
  EXPECT_TRUE(telemetry.HasGa4("Other", "OpenFileErrCode", "32"));  // ERROR_SHARING_VIOLATION
}

}  // namespace
}  // namespace engine_test
