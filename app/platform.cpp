#include "platform.h"

#include <cassert>

namespace vantrel::app::platform {

namespace {
Application* running = nullptr;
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
