/*
 * Parses the run's command line into the global runOptions and builds argument strings for
 * starting programs. ReadRunOptions needs runCommandLine to be set first. It fills runOptions in
 * place, so a field keeps its constructor default or earlier value when its option is absent, and
 * it may switch windowMode off.
 */
#include "app/run_options.h"

#include <cstring>

#include "build_settings.h"
#include "core/text.h"
#include "platform/own_process.h"
#include "ui/texts.h"

RunOptions runOptions;
std::unique_ptr<CommandLine> runCommandLine;

RunOptions::RunOptions()
    : gamelogfile(String("game.log")),
      bugreport(String(settings::kErrorHandlerPage)),
      config(String("config.bin")) {}

namespace {

// Looks up an optional text; the field keeps its value when the option is absent.
bool ReadText(CommandLine& line, const char* name, OptionText* field) {
  String value;
  if (line.GetString(name, &value) == 0) return false;
  *field = std::move(value);
  return true;
}

bool FlagSet(CommandLine& line, const char* name) {
  bool on = false;
  // Counts only when the flag is present and reads as on; a present flag whose value is off counts
  // as unset.
  return line.GetFlag(name, &on) != 0 && on;
}

}  // namespace

bool ReadRunOptions() {
  if (!runCommandLine) return false;
  CommandLine& line = *runCommandLine;
  RunOptions& o = runOptions;

  String own_path;
  if (line.GetFileName(&own_path) == 0) return false;
  o.ownPath = own_path;

  // A hash run needs only the program's own path, so parsing stops here with success.
  if (ReadText(line, "hash", &o.hash)) return true;

  if (!ReadText(line, "language", &o.language) || !ReadText(line, "edition", &o.edition) ||
      !ReadText(line, "endowment", &o.endowment) || !ReadText(line, "game", &o.game)) {
    return false;
  }
  ReadText(line, "gamelogfile", &o.gamelogfile);
  ReadText(line, "bugreport", &o.bugreport);

  // A check run turns window mode off and skips the choice between execute, release and install.
  if (FlagSet(line, "check")) {
    windowMode = false;
  } else {
    // Otherwise one of execute, the release flag or install must be given. They are tried in that
    // order, so execute wins when several are present.
    if (!ReadText(line, "execute", &o.execute)) {
      if (FlagSet(line, "release")) {
        o.release = true;
      } else if (!ReadText(line, "install", &o.install)) {
        return false;
      }
    }
    // Release inputs are demanded only in window mode, and all eight are required. Source and
    // target then get a trailing separator so that file names can be appended.
    if (windowMode && o.release) {
      OptionText* inputs[] = {&o.old_version, &o.old_hashes, &o.new_version, &o.new_hashes,
                              &o.source,      &o.target,     &o.tag,         &o.url};
      const char* names[] = {"old_version", "old_hashes", "new_version", "new_hashes",
                             "source",      "target",     "tag",         "url"};
      for (int i = 0; i < 8; ++i) {
        if (!ReadText(line, names[i], inputs[i])) return false;
      }
      EnsureTrailingSlash(&*o.source);
      EnsureTrailingSlash(&*o.target);
    }
  }

  if (FlagSet(line, "test")) o.test = true;
  if (ReadText(line, "local", &o.local)) o.localGiven = true;
  if (FlagSet(line, "nohash")) o.nohash = true;
  ReadText(line, "updater", &o.updater);
  ReadText(line, "server", &o.server);

  String ignored;
  line.GetString("res", &ignored);
  line.GetString("logcategory", &ignored);
  line.GetString("initialmode", &ignored);
  return true;
}

void EnsureTrailingSlash(String* text) {
  int32_t length = text->length();
  char last = length > 0 ? text->text()[length - 1] : '\0';
  // E.g. "out" becomes "out\" and "out/" stays as it is; an empty text becomes "\".
  if (last != '\\' && last != '/') *text += "\\";
}

void AppendArgumentsFrom(const std::u16string& command_line, String* out) {
  std::string narrow = NarrowUnits(command_line);
  if (narrow.empty()) return;
  char* cursor = nullptr;
  // The first token is dropped as the program path, e.g. "a.exe -x 1" appends " -x 1" and "a.exe"
  // appends nothing.
  char* token = NextToken(&narrow[0], " \t", &cursor);  // the program itself
  if (token == nullptr) return;
  while ((token = NextToken(nullptr, " \t", &cursor)) != nullptr) {
    *out += " ";
    *out += QuoteArgument(token);
  }
}

String QuoteArgument(const char* argument) {
  // Quotes an argument that is empty or contains a blank or tab, e.g. "abc" stays as it is and "a
  // b" becomes "\"a b\"".
  if (*argument != '\0' && std::strpbrk(argument, " \t") == nullptr) return String(argument);
  return String("\"") + String(argument) + String("\"");
}

void AppendArguments(String* out) { AppendArgumentsFrom(platform::OwnCommandLineWide(), out); }

bool ParseServerAddress(const String& value, uint16_t default_port, String* host, uint16_t* port) {
  std::string text(value.view());
  // The last colon splits host from port, e.g. "host:8080" gives "host" and 8080; without a colon
  // the default port is used.
  size_t colon = text.rfind(':');
  std::string name = colon == std::string::npos ? text : text.substr(0, colon);
  if (name.empty() || name.find_first_of(" \t/") != std::string::npos) return false;
  uint32_t number = default_port;
  if (colon != std::string::npos) {
    std::string digits = text.substr(colon + 1);
    // Allowing at most five digits keeps the accumulated number small before the range check; 0
    // and values above 65535 are refused.
    if (digits.empty() || digits.size() > 5) return false;
    number = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return false;
      number = number * 10 + static_cast<uint32_t>(c - '0');
    }
    if (number == 0 || number > 65535) return false;
  }
  *host = String(name.c_str());
  *port = static_cast<uint16_t>(number);
  return true;
}

bool LoadTexts() { return LoadTextsFor(&runOptions.language); }
