// The run's options from outside: the configuration file beside the updater (stored scrambled,
// read back and put behind the program's own path as the update run does) or a command line,
// through the option tokenizer and the option table; then the "-server" value, and the quoting
// that forwards one argument to another process.
//
// The first byte chooses: bit 0 set, the rest is the configuration text, written and read back
// through the configuration file; clear, it is the command line. Bit 1 starts in window mode.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "app/command_line.h"
#include "app/config_file.h"
#include "app/installation_id.h"
#include "app/run_options.h"
#include "core/string.h"
#include "fuzz_support.h"
#include "ui/show_error.h"

namespace {

// An argument the tokenizer can hand out (no quotes, no line ends, no leading blank or tab) comes
// back from it exactly as forwarded.
void CheckForwarding(const std::string& argument) {
  if (argument.find_first_of(std::string("\"\r\n\0", 4)) != std::string::npos) return;
  if (!argument.empty() && (argument[0] == ' ' || argument[0] == '\t')) return;
  const String line = String("updater.exe ") + QuoteArgument(argument.c_str());
  CommandLine parsed(line.text());
  fuzz::Check(parsed.count() == 3 && parsed.entry(2).view() == argument,
              "a forwarded argument comes back whole");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  fuzz::PrivateFolder();
  const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
  runOptions = RunOptions();
  windowMode = (data[0] & 2) != 0;

  String text;
  if (data[0] & 1) {
    const String config(static_cast<int32_t>(input.size()), input.data());
    fuzz::Check(WriteConfig(config), "configuration written");
    String read;
    fuzz::Check(ReadConfig(&read), "configuration read");
    fuzz::Check(read.view() == config.view(), "the configuration comes back as written");
    HasInstallationId(read);
    text = String("\"updater.exe\"\n") + read;
  } else {
    text = String(static_cast<int32_t>(input.size()), input.data());
  }
  runCommandLine = std::make_unique<CommandLine>(text.text());
  if (ReadRunOptions() && runOptions.server) {
    String host;
    uint16_t port = 0;
    if (ParseServerAddress(*runOptions.server, 80, &host, &port)) {
      fuzz::Check(host.length() > 0 && port != 0, "a server address names a host and a port");
    }
  }
  runCommandLine.reset();
  runOptions = RunOptions();
  windowMode = true;

  const size_t line_end = input.find('\n');
  CheckForwarding(input.substr(0, line_end));
  return 0;
}
