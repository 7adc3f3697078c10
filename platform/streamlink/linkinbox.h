// The queue through which GStreamer's threads hand work to a WebRTC link's
// own thread. GStreamer callbacks only post here (never call into webrtcbin,
// never raise an event); the link's thread takes the tasks and runs them.
//
// Threads: Post and Wake from any thread; Take from the owning thread only.
// Callbacks hold the inbox by shared_ptr, so a callback that races the link's
// teardown still posts into a live (if no longer read) inbox.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

namespace streamlink {

class LinkInbox {
 public:
  using Task = std::function<void()>;

  void Post(Task task) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (closed_) return;
      tasks_.push_back(std::move(task));
    }
    cv_.notify_one();
  }
  void Wake() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      woken_ = true;
    }
    cv_.notify_one();
  }
  // Waits until a task is posted, Wake is called or `until` passes; returns
  // the tasks in posting order.
  std::vector<Task> Take(std::chrono::steady_clock::time_point until) {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait_until(lock, until, [&] { return !tasks_.empty() || woken_; });
    woken_ = false;
    std::vector<Task> out(std::make_move_iterator(tasks_.begin()), std::make_move_iterator(tasks_.end()));
    tasks_.clear();
    return out;
  }
  // Drops what is queued and refuses later posts (the link is ending).
  void Close() {
    std::deque<Task> dropped;
    {
      std::lock_guard<std::mutex> lock(mu_);
      closed_ = true;
      dropped.swap(tasks_);
    }
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Task> tasks_;
  bool woken_ = false;
  bool closed_ = false;
};

}  // namespace streamlink
