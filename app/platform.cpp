/*
 * Implements the platform-independent share of the layer: background work, the file dialog's
 * memory and the application pointer. Workers hand their clean-up to the window's thread through
 * Post, so the thread list needs no lock. App() works only while an Application object exists.
 */
#include "platform.h"

#include <algorithm>
#include <cassert>

#include "messages.h"

namespace vantrel::app::platform {

namespace {
Application* running = nullptr;
}

void Window::RunInBackground(std::function<void()> work, std::function<void()> done) {
  workers_.emplace_back([this, work = std::move(work), done = std::move(done)] {
    work();
    const std::thread::id id = std::this_thread::get_id();
    // A thread cannot join itself; the window's thread does it, searching by id because erasures
    // shift the vector's elements.
    Post([this, id, done] {
      const auto it = std::find_if(workers_.begin(), workers_.end(),
                                   [id](const std::thread& t) { return t.get_id() == id; });
      if (it != workers_.end()) {
        it->join();  // it has nothing left to do but return
        workers_.erase(it);
      }
      done();
    });
  });
}

void Window::JoinWorkers() {
  // Blocks the window's thread, so no posted clean-up changes the vector mid-loop.
  for (std::thread& worker : workers_) worker.join();
  workers_.clear();
}

bool OpenDialog::Execute(Filter filter) {
  // Only the first run of all: later ones go by the name, as they always did.
  const std::string folder = !ranBefore_ && FileName.empty() ? LastFolder() : std::string();
  // Set whatever the outcome: after a cancel the next run gets neither name nor folder.
  ranBefore_ = true;
  std::optional<std::string> chosen = Run(FileName, folder, filter);
  FileName = chosen.value_or(std::string());
  if (chosen && !FolderOf(*chosen).empty()) SetLastFolder(FolderOf(*chosen));
  return chosen.has_value();
}

Application::Application() {
  assert(running == nullptr && "one application at a time");
  running = this;
}

Application::~Application() {
  running = nullptr;
}

Application& App() {
  assert(running != nullptr && "StartApplication first");
  return *running;
}

}  // namespace vantrel::app::platform
