// A read-only copy of some bytes that ends right at an inaccessible page, so
// that reading even one byte past its end crashes at once instead of going
// unnoticed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <span>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace vantrel::testing {

// The constructor maps whole data pages plus one guard page behind them, copies the bytes so that
// they end where the guard begins, then takes write access away from the data pages. span() hands
// out a view into that mapping and the destructor releases it, so a span must not outlive its
// buffer.
class GuardedBuffer {
 public:
  explicit GuardedBuffer(std::span<const std::uint8_t> bytes) : size_(bytes.size()) {
    const std::size_t page = PageSize();
    // Rounded up to whole pages: with 4096-byte pages, 5000 bytes take 2 data pages and length_
    // becomes 12288; 0 bytes take only the guard page.
    const std::size_t dataPages = (size_ + page - 1) / page;
    length_ = (dataPages + 1) * page;
#ifdef _WIN32
    base_ = static_cast<std::uint8_t*>(
        VirtualAlloc(nullptr, length_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    if (base_ == nullptr) throw std::bad_alloc();
    DWORD old = 0;
    VirtualProtect(base_ + dataPages * page, page, PAGE_NOACCESS, &old);
#else
    void* p = mmap(nullptr, length_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    base_ = static_cast<std::uint8_t*>(p);
    mprotect(base_ + dataPages * page, page, PROT_NONE);
#endif
    // The slack goes in front: those 5000 bytes start at offset 3192 of 8192.
    data_ = base_ + dataPages * page - size_;
    if (size_ != 0) std::memcpy(data_, bytes.data(), size_);
#ifdef _WIN32
    VirtualProtect(base_, dataPages * page, PAGE_READONLY, &old);
#else
    mprotect(base_, dataPages * page, PROT_READ);
#endif
  }
  ~GuardedBuffer() {
#ifdef _WIN32
    // MEM_RELEASE demands a size of 0 and the address VirtualAlloc returned.
    VirtualFree(base_, 0, MEM_RELEASE);
#else
    munmap(base_, length_);
#endif
  }
  // A copied object would release the same mapping a second time.
  GuardedBuffer(const GuardedBuffer&) = delete;
  GuardedBuffer& operator=(const GuardedBuffer&) = delete;

  std::span<const std::uint8_t> span() const {
    return {data_, size_};
  }

 private:
  static std::size_t PageSize() {
#ifdef _WIN32
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwPageSize;
#else
    return static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
#endif
  }

  std::uint8_t* base_ = nullptr;
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t length_ = 0;
};

}  // namespace vantrel::testing
