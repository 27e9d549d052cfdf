#pragma once
// The logins proxies ask of the user: a request thread waits in Ask while the window,
// on its own thread, shows one box after the other for the waiting requests in their
// order. Once ended (the window goes), every waiting request and every later one gets
// no login at once.
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/ProxyRoutes.h"

class ProxyLoginQueue {
 public:
  using Box = std::function<std::optional<platform::ProxyLogin>(const std::string& proxy, bool retry)>;

  // From a request thread: queues the question, calls wake (which must bring the
  // window's thread to ShowNext) and waits for the answer.
  std::optional<platform::ProxyLogin> Ask(const std::string& proxy, bool retry, const std::function<void()>& wake);
  // On the window's thread: asks the oldest waiting question with box.
  void ShowNext(const Box& box);
  // Answers every waiting question with no login and lets no other wait.
  void End();

 private:
  struct Pending {
    std::string proxy;
    bool retry = false;
    std::promise<std::optional<platform::ProxyLogin>> answer;
  };
  std::mutex mutex_;
  // One entry per asking proxy (each proxy asks one box at a time), in order.
  std::deque<std::shared_ptr<Pending>> pending_;
  bool ended_ = false;
};
