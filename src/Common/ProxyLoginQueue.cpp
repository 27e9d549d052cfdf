#include "Common/ProxyLoginQueue.h"

std::optional<platform::ProxyLogin> ProxyLoginQueue::Ask(const std::string& proxy, bool retry,
                                                         const std::function<void()>& wake) {
  auto pending = std::make_shared<Pending>();
  pending->proxy = proxy;
  pending->retry = retry;
  std::future<std::optional<platform::ProxyLogin>> answer = pending->answer.get_future();
  {
    std::lock_guard lock(mutex_);
    if (ended_) return std::nullopt;
    pending_.push_back(pending);
  }
  wake();
  // Answered by the box, or by the end; nothing of the window is touched after.
  return answer.get();
}

void ProxyLoginQueue::ShowNext(const Box& box) {
  std::shared_ptr<Pending> pending;
  {
    std::lock_guard lock(mutex_);
    if (pending_.empty()) return;
    pending = pending_.front();
  }
  std::optional<platform::ProxyLogin> login = box(pending->proxy, pending->retry);
  std::lock_guard lock(mutex_);
  // The end may have answered it meanwhile.
  if (pending_.empty() || pending_.front() != pending) return;
  pending_.pop_front();
  pending->answer.set_value(std::move(login));
}

void ProxyLoginQueue::End() {
  std::lock_guard lock(mutex_);
  ended_ = true;
  for (auto& pending : pending_) pending->answer.set_value(std::nullopt);
  pending_.clear();
}
