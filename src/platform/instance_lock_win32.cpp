#include <windows.h>

#include <string>
#include <utility>

#include "platform/instance_lock.h"

namespace platform {

InstanceLock::~InstanceLock() { Release(); }

InstanceLock::InstanceLock(InstanceLock&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)) {}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
  if (this != &other) {
    Release();
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

bool InstanceLock::TryAcquire(const std::u16string& name) {
  Release();
  std::wstring wide(name.begin(), name.end());
  // Not inheritable (no security attributes), initial ownership requested.
  HANDLE handle = CreateMutexW(nullptr, TRUE, wide.c_str());
  if (handle == nullptr) return false;
  // The mutex exists already: another instance holds it (or held it and still runs). Ownership
  // was not granted then, and keeping the handle would keep the other's mutex alive.
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(handle);
    SetLastError(ERROR_ALREADY_EXISTS);
    return false;
  }
  handle_ = handle;
  return true;
}

void InstanceLock::Release() {
  if (handle_ == nullptr) return;
  // Closed as well as released: since an existing mutex counts as held by another instance, a
  // handle kept open would make every later start (a renewed updater, a second check in this
  // process) find it and give up.
  ReleaseMutex(static_cast<HANDLE>(handle_));
  CloseHandle(static_cast<HANDLE>(handle_));
  handle_ = nullptr;
}

bool InstanceLock::held() const { return handle_ != nullptr; }

}  // namespace platform
