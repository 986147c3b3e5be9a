#include "platform/proxy_settings.h"

namespace platform {

// Placeholder: no proxy until the system setting is read.
SystemProxySetting ReadSystemProxySetting() { return SystemProxySetting(); }

}  // namespace platform
