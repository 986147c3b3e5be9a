#ifndef UPDATER_TESTING_PROTOCOL_CHILD_H_
#define UPDATER_TESTING_PROTOCOL_CHILD_H_

// The "--protocol-child" mode of the test binary: a watchdog client that speaks the line protocol
// on its standard streams. The server's own command line comes first in a client's command line,
// so a test starts the server with the flag as its command line and passes the steps as the
// client's arguments. Steps, carried out in order:
//   record=TEXT   sends the request "<TEXT", reads the response line and stores it (without its
//                 LF) as the parameter "answerK" (K counts the recorded responses from 0)
//   split=TEXT    as record, but the request goes out in two halves 300 ms apart
//   argv          stores its arguments after the program path, joined with blanks, as "argv"
//   flood=N       writes N requests "<GetParameter;flood" without reading, then reads the N
//                 responses (exits 120 unless all are the same "<OK;..." line) and stores N as
//                 "flooded"
//   serve         reads one request of the server ('>' line) and answers ">OK;" and its text
//   hold          reads its input until end of file
//   exit=N        exits with N at once
// At the end of the steps it exits with 0.

#include <cstdlib>
#include <string>

#include "core/text.h"
#include "platform/clock.h"
#include "testing/child_mode.h"
#include "testing/pipe_child.h"
#include "watchdog/protocol.h"

namespace testing_support {

inline constexpr char kProtocolChildFlag[] = "--protocol-child";

// One line of standard input without its LF; false at end of file.
inline bool ProtocolChildReadLine(std::string* pending, std::string* line) {
  for (;;) {
    size_t end = pending->find('\n');
    if (end != std::string::npos) {
      *line = pending->substr(0, end);
      pending->erase(0, end + 1);
      return true;
    }
    char buffer[4096];
    long n = PipeChildRead(buffer, sizeof buffer);
    if (n <= 0) return false;
    pending->append(buffer, static_cast<size_t>(n));
  }
}

inline int ProtocolChildMain(int argc, char** argv) {
  std::string pending;
  std::string line;
  int recorded = 0;
  // Sends one request and waits for its response.
  auto request = [&](const std::string& text, std::string* response) {
    return PipeChildWrite("<" + text + "\n") && ProtocolChildReadLine(&pending, response);
  };
  auto store = [&](const std::string& name, const std::string& value) {
    std::string ignored;
    return request("SetParameter;" + name + ";" + std::string(watchdog::EncodeField(value).view()),
                   &ignored);
  };
  for (int i = 2; i < argc; ++i) {
    const std::string step = argv[i];
    const size_t eq = step.find('=');
    const std::string verb = step.substr(0, eq);
    const std::string value = eq == std::string::npos ? std::string() : step.substr(eq + 1);
    if (verb == "record" || verb == "split") {
      if (verb == "record") {
        if (!PipeChildWrite("<" + value + "\n")) return 111;
      } else {
        std::string whole = "<" + value + "\n";
        if (!PipeChildWrite(whole.substr(0, whole.size() / 2))) return 111;
        platform::SleepMs(300);
        if (!PipeChildWrite(whole.substr(whole.size() / 2))) return 111;
      }
      if (!ProtocolChildReadLine(&pending, &line)) return 112;
      if (!store("answer" + std::to_string(recorded++), line)) return 113;
    } else if (verb == "argv") {
      std::string joined;
      for (int k = 1; k < argc; ++k) joined += (k > 1 ? " " : "") + std::string(argv[k]);
      if (!store("argv", joined)) return 114;
    } else if (verb == "flood") {
      const long count = std::atol(value.c_str());
      std::string requests;
      for (long k = 0; k < count; ++k) requests += "<GetParameter;flood\n";
      if (!PipeChildWrite(requests)) return 115;
      platform::SleepMs(500);  // the server has read every request before the first response goes
      std::string first;
      for (long k = 0; k < count; ++k) {
        if (!ProtocolChildReadLine(&pending, &line)) return 116;
        if (k == 0) first = line;
        if (line != first || line.compare(0, 4, "<OK;") != 0) return 120;
      }
      if (!store("flooded", std::to_string(count))) return 121;
    } else if (verb == "serve") {
      if (!ProtocolChildReadLine(&pending, &line) || line.empty() || line[0] != '>') return 117;
      if (!PipeChildWrite(">OK;" + line.substr(1) + "\n")) return 118;
    } else if (verb == "hold") {
      while (ProtocolChildReadLine(&pending, &line)) {
      }
    } else if (verb == "exit") {
      return std::atoi(value.c_str());
    } else {
      return 119;
    }
  }
  return 0;
}

inline ChildModeRegistration protocolChildRegistration(kProtocolChildFlag, ProtocolChildMain);

// This test binary's path in double quotes, as 8-bit text: the executable of a protocol child.
inline std::string ProtocolChildExecutable() {
  std::u16string command = PipeChildCommand("");
  std::u16string quoted = command.substr(0, command.find(u'"', 1) + 1);
  return NarrowUnits(quoted);
}

}  // namespace testing_support

#endif  // UPDATER_TESTING_PROTOCOL_CHILD_H_
