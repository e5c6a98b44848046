/*
 * Hands pushed tasks through one locked queue to worker threads, or runs them on the pushing
 * thread when no worker could be started.
 */
#include "work_queue.h"

#include <system_error>

#include "seam.h"

namespace vantrel::cli {

WorkQueue::~WorkQueue() {
  Finish();
}

void WorkQueue::Push(std::function<void()> task) {
  std::unique_lock lock(mutex_);
  if (threads_.size() < limit_ && !cannotStart_) {
    try {
      if (seam::ThreadStartFails())
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      threads_.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
      cannotStart_ = true;
    }
  }
  if (threads_.empty()) {
    lock.unlock();
    task();
    return;
  }
  room_.wait(lock, [&] { return tasks_.size() < waiting_; });
  tasks_.push_back(std::move(task));
  lock.unlock();
  ready_.notify_one();
}

void WorkQueue::Finish() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  ready_.notify_all();
  for (auto& thread : threads_) {
    // Already joined threads are passed over, so the destructor may follow an explicit Finish.
    if (thread.joinable()) thread.join();
  }
}

void WorkQueue::Work() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [&] { return closed_ || !tasks_.empty(); });
      // Empty here means closed_ is set: what was queued before closing still runs.
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    // The place is free before the task runs: with limit_ 4 and waiting_ 8, up to 12 tasks can be
    // unfinished.
    room_.notify_one();
    task();
  }
}

}  // namespace vantrel::cli
