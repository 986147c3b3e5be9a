/*
 * Starts a program in one of two ways. A watched start goes through the watchdog server, under the
 * name "game" with its log in "game.log". A plain start runs a detached process from program and
 * arguments joined together, and a failed plain start is reported to the user.
 */
#include "app/launch.h"

#include <string>

#include "app/startup.h"
#include "core/text.h"
#include "log/log.h"
#include "platform/process.h"
#include "ui/show_error.h"

int startProgramm(const String& program, const String& arguments, bool watched) {
  if (program.empty()) return START_NO_PROGRAM;
  LogInfo("startProgramm %s, %s, %i", program.text(), arguments.text(), watched ? 1 : 0);
  if (watched) {
    // The server starts it with pipes and reports its failures (and its exit) itself.
    if (watchdogServer == nullptr) {
      LogError("startProgramm: no watchdog server to run %s", program.text());
      return START_FAILED;
    }
    watchdogServer->Execute(String("game"), program, arguments, String("game.log"));
    LogInfo("executing %s %s", program.text(), arguments.text());
    return START_OK;
  }
  // The two are joined with nothing between them, so arguments must begin with a blank to stay
  // separate from the program.
  String line = program + arguments;
  if (!platform::StartDetachedProcess(Widen(line.text()))) {
    std::string name(program.view());
    // The message shows only the text before the first blank, e.g. "a.exe -x" shows "a.exe".
    name = name.substr(0, name.find(' '));
    ShowError(Widen(name.c_str()));
    return START_FAILED;
  }
  return START_OK;
}
