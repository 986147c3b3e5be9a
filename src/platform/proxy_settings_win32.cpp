/*
 * Reads and writes the current user's proxy switch and server under the Internet Settings registry
 * key. A server is reported only when the switch is on. Writing sets the switch and then either
 * stores the server text or deletes that value.
 */
#include <windows.h>

#include <string>

#include "platform/proxy_settings.h"

namespace platform {

namespace {

const char kInternetSettings[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
constexpr DWORD kValueBufferSize = 4096;

// Reads one value of the key into a zero-terminated buffer; false when the key or the value is
// missing or does not fit.
bool ReadValue(const char* name, char (&buffer)[kValueBufferSize + 1], DWORD* size) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, kInternetSettings, 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return false;
  }
  *size = kValueBufferSize;
  // On input the size is the room without the extra byte, so a value of exactly 4096 bytes still
  // leaves space for the terminator written below; a longer value fails.
  LONG result =
      RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), size);
  RegCloseKey(key);
  if (result != ERROR_SUCCESS) return false;
  buffer[*size] = '\0';
  return true;
}

}  // namespace

SystemProxySetting ReadSystemProxySetting() {
  SystemProxySetting setting;
  char buffer[kValueBufferSize + 1] = {};
  DWORD size = 0;
  // "ProxyEnable" is a DWORD: its first byte in memory is the low one.
  if (!ReadValue("ProxyEnable", buffer, &size) || size == 0 || buffer[0] == 0) return setting;
  setting.enabled = true;
  // The server is read only once the switch is found on, so a setting that is off reads back with
  // no server even when one is stored.
  if (ReadValue("ProxyServer", buffer, &size)) setting.server = std::string(buffer);
  return setting;
}

bool WriteSystemProxySetting(const SystemProxySetting& setting) {
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, kInternetSettings, 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                      nullptr) != ERROR_SUCCESS) {
    return false;
  }
  DWORD enable = setting.enabled ? 1 : 0;
  bool ok = RegSetValueExA(key, "ProxyEnable", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&enable),
                           sizeof enable) == ERROR_SUCCESS;
  if (setting.server) {
    const std::string& text = *setting.server;
    // The length counts the terminating zero; if ProxyEnable could not be written, the && skips
    // this write.
    ok = ok &&
         RegSetValueExA(key, "ProxyServer", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                        static_cast<DWORD>(text.size() + 1)) == ERROR_SUCCESS;
  } else {
    // A missing value counts as success, so clearing an absent server does not fail; the delete
    // runs even when ProxyEnable failed.
    LONG removed = RegDeleteValueA(key, "ProxyServer");
    ok = ok && (removed == ERROR_SUCCESS || removed == ERROR_FILE_NOT_FOUND);
  }
  RegCloseKey(key);
  return ok;
}

}  // namespace platform
