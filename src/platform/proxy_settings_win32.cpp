#include "platform/proxy_settings.h"

namespace platform {

// Placeholder: no proxy until the system setting is read.
SystemProxySetting ReadSystemProxySetting() { return SystemProxySetting(); }

}  // namespace platform

namespace platform {

bool WriteSystemProxySetting(const SystemProxySetting&) { return false; }

}  // namespace platform
