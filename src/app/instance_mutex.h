#ifndef UPDATER_APP_INSTANCE_MUTEX_H_
#define UPDATER_APP_INSTANCE_MUTEX_H_

// The single-instance rule: only one updater of the user updates at a time. A start that cannot
// take the lock within about 11 seconds tells the user and ends. Main thread only.

#include <cstdint>
#include <string>

#include "platform/instance_lock.h"

// The lock of this process; held from AcquireInstanceMutex to ReleaseInstanceMutex.
extern platform::InstanceLock instanceMutex;

// Up to `attempts` tries, each failed one followed by the pause (the last one too). A lock held by
// another running updater counts as a failed try: otherwise a second start would never wait and
// two updaters would write the same files. After the last failure: "Another Updater is still
// running. Exiting..." to "updater.log" and, in window mode, in a message box; false.
bool AcquireInstanceMutex();
// Gives the lock up if this process holds it.
void ReleaseInstanceMutex();

// Test seam: tries, pause and lock name. Tests shorten the wait and use a name of their own, and
// restore it with instanceMutexHooks = InstanceMutexHooks().
struct InstanceMutexHooks {
  int attempts = 11;
  uint32_t pause_ms = 1000;
  std::u16string name = u"OrvelaneVantricUpdaterMutex";
};
extern InstanceMutexHooks instanceMutexHooks;

#endif  // UPDATER_APP_INSTANCE_MUTEX_H_
