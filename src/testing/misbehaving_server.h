#ifndef UPDATER_TESTING_MISBEHAVING_SERVER_H_
#define UPDATER_TESTING_MISBEHAVING_SERVER_H_

// The scripted server as a process of its own, for scripts that run the real updater against a
// server that misbehaves on some files and serves the others properly:
//   updater_tests --misbehaving-server PORTFILE ROOT CONTROL LOG
// It serves the files below ROOT (the request's path without its query; a proxy's absolute
// address is reduced to its path), writes its port into PORTFILE once it listens, and runs until
// it is killed. Before every answer it reads CONTROL: lines "PATTERN KIND [COUNT]"; the first
// line whose PATTERN occurs in the path decides the answer, for the first COUNT such requests
// (default: all of them) after the control text last changed; other requests get the file.
// Each request is appended to LOG as "<path> <kind>".
// Kinds: ok, 404, 500, 302, html, garbage, short (half the file, then an orderly close), reset
// (half the file, then a reset), silence, drip (the first 8 bytes one a second, then the rest),
// endless (a body without end), endless-header, any other three-digit status (with a small HTML
// page), and swap=PATH (the file at PATH below ROOT in place of the one asked for).

#include <cstdio>
#include <map>
#include <sstream>
#include <string>

#include "platform/clock.h"
#include "platform/files.h"
#include "testing/child_mode.h"
#include "testing/scripted_server.h"

namespace testing_support {

inline std::string MisbehavingRequestPath(const std::string& request) {
  const size_t start = request.find(' ');
  if (start == std::string::npos) return std::string();
  std::string target = request.substr(start + 1, request.find(' ', start + 1) - start - 1);
  const size_t scheme = target.find("://");
  if (scheme != std::string::npos) {
    const size_t path = target.find('/', scheme + 3);
    target = path == std::string::npos ? "/" : target.substr(path);
  }
  return target.substr(0, target.find('?'));
}

inline ServerScript MisbehavingScript(const std::string& kind, const std::string& file,
                                      bool found) {
  const size_t half = file.size() / 2;
  if (kind == "404" || (kind == "ok" && !found)) return ServerScript::Status(404);
  if (kind == "302") return ServerScript::Redirect("http://127.0.0.1:1/moved");
  if (kind.size() == 3 && kind.find_first_not_of("0123456789") == std::string::npos) {
    return ServerScript::Status(std::stoi(kind));
  }
  if (kind == "html") return ServerScript::HtmlPage();
  if (kind == "garbage") return ServerScript::Garbage();
  if (kind == "short") return ServerScript::ShortBody(file, half);
  if (kind == "reset") return ServerScript::ResetMidBody(file, half);
  if (kind == "silence") return ServerScript::Silence();
  if (kind == "drip") {
    ServerScript script = ServerScript::Drip(file, 1000);
    script.slow_bytes = 8;
    return script;
  }
  if (kind == "endless") return ServerScript::EndlessBody();
  if (kind == "endless-header") return ServerScript::EndlessHeader();
  return ServerScript::Reply("HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(file.size()) +
                             "\r\n\r\n" + file);
}

inline int MisbehavingServerMain(int argc, char** argv) {
  if (argc != 6) return 2;
  const std::string port_file = argv[2], root = argv[3], control = argv[4], log = argv[5];
  std::string last_control;
  std::map<std::string, int> answered;  // per control line, since the text last changed
  ScriptedServer server([&](const std::string& request) {
    const std::string path = MisbehavingRequestPath(request);
    std::string text;
    platform::ReadWholeFile(control, &text);
    if (text != last_control) {
      last_control = text;
      answered.clear();
    }
    std::string kind = "ok";
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      std::istringstream words(line);
      std::string pattern, line_kind;
      int count = -1;
      if (!(words >> pattern >> line_kind)) continue;
      words >> count;
      if (path.find(pattern) == std::string::npos) continue;
      if (count < 0 || answered[line]++ < count) kind = line_kind;
      break;
    }
    std::string file, served = path, answer = kind;
    if (kind.rfind("swap=", 0) == 0) {
      served = kind.substr(5);
      answer = "ok";
    }
    const bool found =
        served.find("..") == std::string::npos && platform::ReadWholeFile(root + served, &file);
    if (std::FILE* out = std::fopen(log.c_str(), "ab")) {
      std::fprintf(out, "%s %s\n", path.c_str(), kind.c_str());
      std::fclose(out);
    }
    return MisbehavingScript(answer, file, found);
  });
  if (!server.listening() ||
      !platform::WriteWholeFile(port_file, std::to_string(server.port()) + "\n")) {
    return 1;
  }
  for (;;) platform::SleepMs(1000);
}

inline ChildModeRegistration misbehavingServerRegistration("--misbehaving-server",
                                                           MisbehavingServerMain);

}  // namespace testing_support

#endif  // UPDATER_TESTING_MISBEHAVING_SERVER_H_
