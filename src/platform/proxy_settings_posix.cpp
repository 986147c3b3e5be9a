#include <cstdlib>
#include <string>

#include "platform/proxy_settings.h"

namespace platform {

namespace {

bool StartsWithIgnoringCase(const std::string& text, const char* prefix) {
  size_t i = 0;
  for (; prefix[i] != '\0'; ++i) {
    if (i >= text.size()) return false;
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace

SystemProxySetting ReadSystemProxySetting() {
  SystemProxySetting setting;
  const char* value = std::getenv("http_proxy");
  if (value == nullptr || *value == '\0') value = std::getenv("HTTP_PROXY");
  if (value == nullptr || *value == '\0') return setting;

  std::string text = value;
  if (StartsWithIgnoringCase(text, "http://")) {
    text.erase(0, 7);
  } else if (text.find("://") != std::string::npos) {
    return setting;  // https, socks and the like: the client speaks plain HTTP to its proxy only
  }
  text = text.substr(0, text.find('/'));
  // The client cannot authenticate to a proxy: credentials are dropped, the server stays.
  size_t at = text.rfind('@');
  if (at != std::string::npos) text.erase(0, at + 1);
  setting.enabled = true;
  if (!text.empty()) setting.server = text;
  return setting;
}

bool WriteSystemProxySetting(const SystemProxySetting& setting) {
  if (unsetenv("HTTP_PROXY") != 0) return false;
  if (!setting.enabled) return unsetenv("http_proxy") == 0;
  std::string value = "http://" + setting.server.value_or("");
  return setenv("http_proxy", value.c_str(), 1) == 0;
}

}  // namespace platform
