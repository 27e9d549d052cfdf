#pragma once
// A second process running as another user of the machine ("nobody"), for tests of
// what another user can plant or bind. Only root can switch users: elsewhere the
// tests that need it skip with a message.
#include <gtest/gtest.h>
#include <sys/types.h>

#include <functional>

namespace testing_support {

class OtherUserProcess {
 public:
  // True when this process may start a helper under another user id.
  static bool Available();

  // Forks a child that drops to the other user (groups too) and runs `setup`; the
  // child then stays, holding whatever it opened, until Finish() or destruction, when
  // it runs `finish` (if any) and ends.
  explicit OtherUserProcess(std::function<bool()> setup, std::function<bool()> finish = nullptr);
  ~OtherUserProcess();
  OtherUserProcess(const OtherUserProcess&) = delete;
  OtherUserProcess& operator=(const OtherUserProcess&) = delete;

  // What setup returned (false also when the child could not switch users).
  bool SetupSucceeded() const { return setupOk_; }
  // Ends the child and returns what finish returned (true without a finish).
  bool Finish();
  uid_t Uid() const { return uid_; }

 private:
  pid_t pid_ = -1;
  int toChild_ = -1, fromChild_ = -1;
  bool setupOk_ = false;
  uid_t uid_ = 0;
};

}  // namespace testing_support

#define SKIP_WITHOUT_OTHER_USER()                                                                                      \
  do {                                                                                                                 \
    if (!testing_support::OtherUserProcess::Available()) GTEST_SKIP() << "needs root to run a helper as another user"; \
  } while (0)
