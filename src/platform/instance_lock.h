#ifndef UPDATER_PLATFORM_INSTANCE_LOCK_H_
#define UPDATER_PLATFORM_INSTANCE_LOCK_H_

// A named lock that at most one process of the user holds at a time. Windows: a named mutex.
// POSIX: an exclusive advisory lock (flock) on a file of that name in the user's runtime folder
// ($XDG_RUNTIME_DIR, else the temporary folder with the user id in the file name). Either way the
// system releases it when the holding process dies, however it dies, so a killed holder never
// blocks a later one. Not inherited by started programs. Main thread only.

#include <string>

namespace platform {

class InstanceLock {
 public:
  InstanceLock() = default;
  ~InstanceLock();
  InstanceLock(InstanceLock&& other) noexcept;
  InstanceLock& operator=(InstanceLock&& other) noexcept;
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // One attempt, without waiting, to hold the lock `name` (letters, digits, no separators). False
  // when another holder has it (this process included, through another InstanceLock) or when the
  // lock cannot be made; the OS error is left in LastErrorCode() then. A lock already held by
  // this object is released first.
  bool TryAcquire(const std::u16string& name);
  // Gives the lock up; nothing when none is held.
  void Release();
  bool held() const;

 private:
#ifdef _WIN32
  void* handle_ = nullptr;
#else
  int fd_ = -1;
#endif
};

}  // namespace platform

#endif  // UPDATER_PLATFORM_INSTANCE_LOCK_H_
