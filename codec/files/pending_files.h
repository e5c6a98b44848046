// Temporary files a signal handler (a console control handler on Windows)
// may have to remove. The one piece of process-wide state of the file layer:
// a handler cannot reach the output objects, so each temporary file is also
// entered in a fixed table of slots that the handler walks with atomics
// alone, no lock and no allocation.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstring>
#include <thread>

namespace vantrel::detail {

template <typename Char, std::size_t NameLength>
class PendingFiles {
 public:
  // Takes a slot for `name` (`folder`: whatever the platform needs beside
  // it); -1 when the name is too long or all slots are busy, and then only
  // the file's owner removes the file.
  int Arm(int folder, const Char* name, std::size_t length) {
    if (length >= NameLength) return -1;
    for (std::size_t i = 0; i < SlotCount; ++i) {
      int expected = Free;
      if (slots_[i].state.compare_exchange_strong(expected, Filling)) {
        slots_[i].folder = folder;
        std::memcpy(slots_[i].name, name, length * sizeof(Char));
        slots_[i].name[length] = Char{};
        slots_[i].state.store(Armed);
        return static_cast<int>(i);
      }
    }
    return -1;
  }

  // The file is in place or gone: the slot is free again. While a handler on
  // another thread is removing the file, its name must stay until it is done.
  // True when a handler removed it (or marked it for removal) first.
  bool Disarm(int& slot) {
    if (slot < 0) return false;
    std::atomic<int>& state = slots_[static_cast<std::size_t>(slot)].state;
    bool removed = false;
    for (int seen = state.load();; seen = state.load()) {
      if (seen == Removing) {
        std::this_thread::yield();
        continue;
      }
      removed = seen == Removed;
      if (state.compare_exchange_weak(seen, Free)) break;
    }
    slot = -1;
    return removed;
  }

  // Calls remove(folder, name) once for each armed file; async-signal-safe
  // when `remove` is.
  template <typename Remove>
  void RemoveAll(Remove remove) noexcept {
    for (auto& slot : slots_) {
      int expected = Armed;
      if (slot.state.compare_exchange_strong(expected, Removing)) {
        remove(slot.folder, slot.name);
        slot.state.store(Removed);
      }
    }
  }

 private:
  enum State : int { Free, Filling, Armed, Removing, Removed };
  static_assert(std::atomic<int>::is_always_lock_free, "used in a signal handler");
  static constexpr std::size_t SlotCount = 128;  // outputs being written at once

  struct Slot {
    std::atomic<int> state{Free};
    int folder = -1;
    Char name[NameLength] = {};
  };
  Slot slots_[SlotCount];
};

}  // namespace vantrel::detail
