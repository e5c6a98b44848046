// Threads that run tasks in the order they are pushed.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vantrel::cli {

class WorkQueue {
 public:
  // Up to `threads` threads, each started when a task arrives, so never more
  // than there are tasks. A thread the system cannot start leaves the work
  // to those that did start, or, when none did, to the caller of Push.
  // `waiting`: the tasks that may wait at most.
  WorkQueue(unsigned threads, std::size_t waiting) : limit_(threads), waiting_(waiting) {}
  ~WorkQueue();  // runs what is queued, then joins
  WorkQueue(const WorkQueue&) = delete;
  WorkQueue& operator=(const WorkQueue&) = delete;

  // Waits while the queue is full: tasks hold their files' folders open,
  // and planning must not run ahead of the work without bound.
  void Push(std::function<void()> task);
  // No more tasks: waits until the queued ones are done.
  void Finish();

 private:
  void Work();
  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable room_;
  std::deque<std::function<void()>> tasks_;
  bool closed_ = false;
  unsigned limit_;
  std::size_t waiting_;
  bool cannotStart_ = false;  // the system refused a thread: no more tries
  std::vector<std::thread> threads_;
};

}  // namespace vantrel::cli
