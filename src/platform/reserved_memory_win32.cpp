#include <windows.h>

#include "platform/reserved_memory.h"

namespace platform {

bool ReservedBuffer::Reserve(size_t capacity) {
  Release();
  if (capacity == 0) capacity = 1;
  void* base = VirtualAlloc(nullptr, capacity, MEM_RESERVE, PAGE_NOACCESS);
  if (base == nullptr) return false;
  data_ = static_cast<char*>(base);
  capacity_ = capacity;
  committed_ = 0;
  return true;
}

bool ReservedBuffer::Commit(size_t size) {
  if (size > capacity_) return false;
  if (size <= committed_) return true;
  // Committing pages that already are committed changes nothing, so the whole front is asked for.
  if (VirtualAlloc(data_, size, MEM_COMMIT, PAGE_READWRITE) == nullptr) return false;
  committed_ = size;
  return true;
}

void ReservedBuffer::Release() {
  if (data_ != nullptr) VirtualFree(data_, 0, MEM_RELEASE);
  data_ = nullptr;
  capacity_ = 0;
  committed_ = 0;
}

}  // namespace platform
