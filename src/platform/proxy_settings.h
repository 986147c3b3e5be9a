#ifndef UPDATER_PLATFORM_PROXY_SETTINGS_H_
#define UPDATER_PLATFORM_PROXY_SETTINGS_H_

// The current user's proxy setting as the system keeps it, before the update engine applies its
// text rules (a protocol list, a host without port) to it.
//
// Windows: HKCU "Software\Microsoft\Windows\CurrentVersion\Internet Settings": the proxy is on when
// "ProxyEnable" can be read and its first byte is not zero; the server text is "ProxyServer"
// (missing: none), each read into a 4096-byte buffer.
// POSIX: the proxy is on when "http_proxy" (else "HTTP_PROXY") is set and not empty; the server
// text is its value without a leading "http://" (any letter case) and without anything from the
// first '/' after that, so "http://proxy.example:3128/" gives "proxy.example:3128"; credentials
// ("user:secret@") are dropped, as the client cannot authenticate to a proxy. A value with another
// scheme ("https://", "socks5://") is not a proxy this client can speak: off.

#include <optional>
#include <string>

namespace platform {

struct SystemProxySetting {
  bool enabled = false;
  // The server text when enabled; none when the setting names none.
  std::optional<std::string> server;
};

SystemProxySetting ReadSystemProxySetting();

// Writes the setting where ReadSystemProxySetting finds it (the registry values; the environment
// variable "http_proxy", with "http://" before the server text, removing "HTTP_PROXY"), so that
// tests exercise the real read path. `enabled` false turns the proxy off (ProxyEnable 0; the
// variables removed). True when written. For tests and tools: the updater itself never writes it.
bool WriteSystemProxySetting(const SystemProxySetting& setting);

}  // namespace platform

#endif  // UPDATER_PLATFORM_PROXY_SETTINGS_H_
