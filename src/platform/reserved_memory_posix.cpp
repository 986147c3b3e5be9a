#include <sys/mman.h>

#include <cstdint>

#include "platform/reserved_memory.h"

namespace platform {

bool ReservedBuffer::Reserve(size_t capacity) {
  Release();
  if (capacity == 0) capacity = 1;
  void* base = ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (base == MAP_FAILED) return false;
  data_ = static_cast<char*>(base);
  capacity_ = capacity;
  committed_ = 0;
#ifdef MADV_HUGEPAGE
  // Huge pages only where a buffer has grown beyond its first 2 MiB, so that a small response
  // does not cost a whole huge page. Only a hint: the buffer works the same without it.
  const uintptr_t huge = uintptr_t{2} << 20;
  const uintptr_t start = reinterpret_cast<uintptr_t>(base);
  const uintptr_t from = (start + huge + huge - 1) & ~(huge - 1);
  const uintptr_t to = (start + capacity) & ~(huge - 1);
  if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#endif
  return true;
}

bool ReservedBuffer::Commit(size_t size) {
  // The mapping's pages arrive on first write.
  if (size > capacity_) return false;
  if (size > committed_) committed_ = size;
  return true;
}

void ReservedBuffer::Release() {
  if (data_ != nullptr) ::munmap(data_, capacity_);
  data_ = nullptr;
  capacity_ = 0;
  committed_ = 0;
}

}  // namespace platform
