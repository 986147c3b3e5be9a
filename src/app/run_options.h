#ifndef UPDATER_APP_RUN_OPTIONS_H_
#define UPDATER_APP_RUN_OPTIONS_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/command_line.h"
#include "core/string.h"
#include "ui/show_error.h"

// A text option: empty optional when the option was not given.
using OptionText = std::optional<String>;

// The option values of one update run. Filled by ReadRunOptions (and the update run); a fresh
// record holds the initial values, so resetting is assigning RunOptions().
struct RunOptions {
  RunOptions();

  OptionText ownPath;  // the program's own path as invoked
  OptionText hash;
  OptionText language;  // none is read as "de" by the texts
  OptionText edition;
  OptionText endowment;
  OptionText game;
  OptionText gamelogfile;
  OptionText bugreport;
  OptionText execute;
  OptionText install;
  bool release = false;
  OptionText old_version;
  OptionText old_hashes;
  OptionText new_version;
  OptionText new_hashes;
  OptionText source;  // ends in a folder separator
  OptionText target;  // ends in a folder separator
  OptionText tag;
  OptionText url;
  bool test = false;
  OptionText local;
  bool localGiven = false;
  bool nohash = false;
  OptionText updater;
  OptionText config;
  OptionText delete_;  // the "delete" option ("delete" is a C++ keyword)
  // Run-time override of the built-in update server: "host" or "host:port".
  OptionText server;
};

// Process-wide state of the run: the option record and the parser of the effective options.
// Whether the progress window is shown (windowMode) lives with ShowError (ui/show_error.h).
extern RunOptions runOptions;
extern std::unique_ptr<CommandLine> runCommandLine;

// Reads the option table from runCommandLine into runOptions. True when the option set is
// complete; false ends the run silently. "hash" short-circuits everything else; "check" turns
// windowMode off and waives "execute"/"release"/"install".
bool ReadRunOptions();

// The localized texts in the language of the option "language" (see LoadTextsFor).
bool LoadTexts();

// Appends '\' unless the text already ends in '\' or '/'.
void EnsureTrailingSlash(String* text);

// One argument as it is forwarded to another process: wrapped in double quotes when it is empty
// or holds a blank or a tab, so that the option tokenizer (and POSIX's StartDetachedProcess, which
// splits with it) gives exactly this argument back; unchanged otherwise. The same on every
// platform; every argument forwarding goes through it.
String QuoteArgument(const char* argument);

// Appends the process's own arguments (program excluded), each after one blank and quoted by
// QuoteArgument, to `out`.
void AppendArguments(String* out);
// The same for a given wide command line; each unit is narrowed to its low 8 bits.
void AppendArgumentsFrom(const std::u16string& command_line, String* out);

// Splits a "-server" value, "host" or "host:port" (port 1-65535), falling back to `default_port`.
// False for an empty host, an empty or non-numeric port, or a port out of range.
bool ParseServerAddress(const String& value, uint16_t default_port, String* host, uint16_t* port);

#endif  // UPDATER_APP_RUN_OPTIONS_H_
