#include "app/installation_id.h"

#include <cstdint>

#include "app/command_line.h"
#include "core/text.h"
#include "platform/clock.h"

String MakeInstallationId() {
  platform::CalendarTime now = platform::UtcTime();
  uint32_t t = static_cast<uint32_t>(((now.hour * 60 + now.minute) * 60 + now.second) * 1000 +
                                     now.millisecond);
  uint8_t bytes[16];
  for (int i = 0; i < 16; ++i) bytes[i] = static_cast<uint8_t>(t >> (i % 4));
  int64_t previous = platform::PerformanceCounter();
  for (int i = 0; i < 16; ++i) {
    platform::SleepMs(13);
    int64_t reading = platform::PerformanceCounter();
    bytes[i] ^= static_cast<uint8_t>((reading & 0xFF) - (previous & 0xFF));
    previous = reading;
  }
  return HexEncode(bytes, sizeof bytes);
}

// Looks on a parser of its own so that the effective parser keeps all of its entries unconsumed.
bool HasInstallationId(const String& text) {
  CommandLine probe(text.text());
  String ignored;
  return probe.GetString("installation", &ignored) != 0;
}
