#include "app/installation_id.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "core/text.h"
#include "core/tokenizer.h"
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

namespace {

const char kOption[] = "-installation";

// Takes out every "-installation" token that has no value, as the option parser sees the text,
// and the line it stood on when nothing else is left there.
std::string WithoutBareInstallation(const std::string& text) {
  std::string work = text;
  struct Token {
    size_t offset;
    std::string text;
  };
  std::vector<Token> tokens;
  char* cursor = nullptr;
  for (char* t = work.empty() ? nullptr : NextToken(&work[0], " \t\r\n", &cursor); t != nullptr;
       t = NextToken(nullptr, " \t\r\n", &cursor)) {
    tokens.push_back({static_cast<size_t>(t - work.data()), t});
  }
  std::string out = text;
  const size_t length = std::strlen(kOption);
  for (size_t i = tokens.size(); i-- > 0;) {
    bool bare =
        tokens[i].text == kOption &&
        (i + 1 == tokens.size() || tokens[i + 1].text.empty() || tokens[i + 1].text[0] == '-');
    if (!bare) continue;
    // A quoted token ("-installation") starts at its quote, one before the text handed out.
    size_t offset = tokens[i].offset;
    size_t cut = length;
    if (offset > 0 && out[offset - 1] == '"') {
      --offset;
      cut += offset + 1 + length < out.size() && out[offset + 1 + length] == '"' ? 2 : 1;
    }
    out.erase(offset, cut);
    size_t begin = offset == 0 ? 0 : out.rfind('\n', offset - 1);
    begin = begin == std::string::npos || offset == 0 ? 0 : begin + 1;
    size_t end = out.find('\n', offset);
    std::string line =
        out.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    if (line.find_first_not_of(" \t\r") != std::string::npos) continue;
    if (end != std::string::npos) {
      out.erase(begin, end + 1 - begin);
    } else if (begin > 0) {
      out.erase(begin - 1);  // the last line goes with the line end before it
    } else {
      out.clear();
    }
  }
  return out;
}

}  // namespace

bool EnsureInstallationId(String* config_text) {
  if (HasInstallationId(*config_text)) return false;
  std::string cleaned = WithoutBareInstallation(std::string(config_text->view()));
  String text(static_cast<int32_t>(cleaned.size()), cleaned.data());
  if (!HasInstallationId(text)) text += String("\n-installation ") + MakeInstallationId();
  *config_text = text;
  return true;
}
