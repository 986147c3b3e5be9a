/*
 * Moves hand the reservation over and empty the source, so only one object ever releases it.
 * MoveTo builds a new reservation, copies the committed bytes into it, then takes it over by move
 * assignment.
 */
#include "platform/reserved_memory.h"

#include <cstring>
#include <utility>

namespace platform {

ReservedBuffer::~ReservedBuffer() { Release(); }

ReservedBuffer::ReservedBuffer(ReservedBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      capacity_(std::exchange(other.capacity_, 0)),
      committed_(std::exchange(other.committed_, 0)) {}

ReservedBuffer& ReservedBuffer::operator=(ReservedBuffer&& other) noexcept {
  if (this != &other) {
    Release();
    data_ = std::exchange(other.data_, nullptr);
    capacity_ = std::exchange(other.capacity_, 0);
    committed_ = std::exchange(other.committed_, 0);
  }
  return *this;
}

bool ReservedBuffer::MoveTo(size_t capacity) {
  if (capacity < committed_) return false;
  ReservedBuffer larger;
  // On failure `larger` releases its own piece as it goes out of scope, and this buffer is left as
  // it was.
  if (!larger.Reserve(capacity) || !larger.Commit(committed_)) return false;
  if (committed_ > 0) std::memcpy(larger.data_, data_, committed_);
  *this = std::move(larger);
  return true;
}

}  // namespace platform
