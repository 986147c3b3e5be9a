/*
 * Holds the console command registry, which each ConsoleCommand joins on construction and leaves
 * on destruction, and runs a line against it.
 */
#include "console/console_command.h"

THashTable<String, ConsoleCommand*> consoleCommands(128);

ConsoleCommand::ConsoleCommand(const String& name, int32_t number, const String& syntax)
    : name_(name), number_(number), syntax_(syntax) {
  consoleCommands.Insert(name_, this);
}

ConsoleCommand::~ConsoleCommand() { consoleCommands.Remove(name_); }

bool RunConsoleLine(const String& line, TArray<String>* output) {
  TArray<String> words(8, 8);
  const char* text = line.text();
  int32_t start = 0;
  // Going one past the end takes the last word too, so "a;b;" gives "a", "b" and "", and words[0]
  // always exists.
  for (int32_t i = 0; i <= line.length(); ++i) {
    if (i == line.length() || text[i] == ';') {
      words.Append(String(i - start, text + start));
      start = i + 1;
    }
  }
  ConsoleCommand** command = consoleCommands.Find(words[0]);
  if (command == nullptr) return false;
  TArray<String> arguments(8, 8);
  for (int32_t i = 1; i < words.count(); ++i) arguments.Append(words[i]);
  return (*command)->Run(arguments, output);
}
