#ifndef UPDATER_CONSOLE_CONSOLE_COMMAND_H_
#define UPDATER_CONSOLE_CONSOLE_COMMAND_H_

// Named console commands and their process-wide registry. Main thread only; the registry has no
// lock.

#include <cstdint>

#include "core/string.h"
#include "core/tarray.h"
#include "core/thashtable.h"

class ConsoleCommand {
 public:
  // Registers the command under its name. A name that is already registered is refused silently:
  // the command then stays outside the registry.
  ConsoleCommand(const String& name, int32_t number, const String& syntax);
  // Removes the registry entry with this command's name, whichever command it points to.
  virtual ~ConsoleCommand();
  ConsoleCommand(const ConsoleCommand&) = delete;
  ConsoleCommand& operator=(const ConsoleCommand&) = delete;

  // Runs with the words after the command word; result lines are appended to `output`.
  virtual bool Run(const TArray<String>& arguments, TArray<String>* output) = 0;

  const String& name() const { return name_; }
  int32_t number() const { return number_; }
  const String& syntax() const { return syntax_; }

 private:
  String name_;
  int32_t number_;
  String syntax_;
};

// The registry: command name to command (not owned), 128 buckets, bucket by the name's length.
extern THashTable<String, ConsoleCommand*> consoleCommands;

// Splits a console line at ';' into the command word and its arguments, looks the word up and
// runs the command. False when the line names no registered command (nothing is appended then);
// otherwise the command's result.
bool RunConsoleLine(const String& line, TArray<String>* output);

#endif  // UPDATER_CONSOLE_CONSOLE_COMMAND_H_
