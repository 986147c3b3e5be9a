// The address check that both platforms make before anything is started.
#include "core/text.h"
#include "platform/browser.h"

namespace platform {

bool IsWebAddress(std::string_view url) {
  if (url.find('\0') != std::string_view::npos) return false;
  for (std::string_view scheme : {std::string_view("http:"), std::string_view("https:")}) {
    if (url.size() >= scheme.size() &&
        EqualsIgnoringAsciiCase(url.substr(0, scheme.size()), scheme)) {
      return true;
    }
  }
  return false;
}

}  // namespace platform
