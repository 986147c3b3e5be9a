#ifndef UPDATER_PLATFORM_RESERVED_MEMORY_H_
#define UPDATER_PLATFORM_RESERVED_MEMORY_H_

// A byte buffer that grows in place: address space for its largest size is reserved at once and
// memory is committed as the buffer fills, so growing never moves or copies what was written, and
// the buffer holds no more memory than its committed size (rounded up to pages). Serves responses
// whose size is known only when they end, up to a limit that may be far beyond what they need.
//
// POSIX: an anonymous mapping without swap reservation, whose pages arrive on first write. Beyond
// its first 2 MiB the mapping asks for transparent huge pages: on machines where every page fault
// is costly (virtual machines), filling a large buffer page by page costs several times what the
// bytes' transfer does. Windows: VirtualAlloc reserves, then commits.
//
// Move-only; not thread-safe. The bytes are zero until written.

#include <cstddef>

namespace platform {

class ReservedBuffer {
 public:
  ReservedBuffer() = default;
  ~ReservedBuffer();
  ReservedBuffer(ReservedBuffer&& other) noexcept;
  ReservedBuffer& operator=(ReservedBuffer&& other) noexcept;
  ReservedBuffer(const ReservedBuffer&) = delete;
  ReservedBuffer& operator=(const ReservedBuffer&) = delete;

  // Gives up what the buffer holds and reserves address space for `capacity` bytes (at least
  // one). False when the address space is short (a 32-bit process); the buffer is then empty.
  bool Reserve(size_t capacity);
  // Makes the first `size` bytes (at most the capacity) usable, keeping what was written. False
  // when the system refuses the memory or size is beyond the capacity; nothing changes then.
  bool Commit(size_t size);
  // Moves the committed bytes into a new reservation of `capacity` bytes (not less than the
  // committed size): for a buffer that outgrows the reservation it could get. Both pieces are
  // held while the bytes are copied. False, with nothing changed, when the new piece cannot be had.
  bool MoveTo(size_t capacity);
  void Release();

  char* data() const { return data_; }  // none until Reserve succeeds
  size_t capacity() const { return capacity_; }
  size_t committed() const { return committed_; }

 private:
  char* data_ = nullptr;
  size_t capacity_ = 0;
  size_t committed_ = 0;
};

}  // namespace platform

#endif  // UPDATER_PLATFORM_RESERVED_MEMORY_H_
