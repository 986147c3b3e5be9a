#ifndef UPDATER_PLATFORM_SPAWN_POSIX_H_
#define UPDATER_PLATFORM_SPAWN_POSIX_H_

// What the POSIX process starts share: a Windows-style command line split into the program and its
// arguments by the options' own quote-aware tokenizer (never by a shell), with the program looked
// for as Windows does. For the *_posix.cpp files of this folder only.

#include <errno.h>

#include <string>
#include <vector>

#include "core/text.h"
#include "core/tokenizer.h"
#include "platform/files.h"

namespace platform {

class SpawnArguments {
 public:
  // False, with errno ENOENT, for a command line without a program.
  bool Split(const std::u16string& command_line) {
    std::string line = NarrowUnits(command_line);
    arguments_.clear();
    if (!line.empty()) {
      char* cursor = nullptr;
      for (char* t = NextToken(&line[0], " \t", &cursor); t != nullptr;
           t = NextToken(nullptr, " \t", &cursor)) {
        arguments_.emplace_back(t);
      }
    }
    if (arguments_.empty()) {
      errno = ENOENT;
      return false;
    }
    program_ = arguments_[0];
    for (char& c : program_) {
      if (c == '\\') c = '/';
    }
    // A bare name in the working folder wins over the search path, as on Windows.
    if (program_.find('/') == std::string::npos && FileExists(program_)) program_ = "./" + program_;
    argv_.clear();
    for (std::string& a : arguments_) argv_.push_back(&a[0]);
    argv_.push_back(nullptr);
    return true;
  }

  // The file to start (for posix_spawnp) and the argument vector, valid until the next Split.
  const char* program() const { return program_.c_str(); }
  char* const* argv() const { return argv_.data(); }

 private:
  std::string program_;
  std::vector<std::string> arguments_;
  std::vector<char*> argv_;
};

}  // namespace platform

#endif  // UPDATER_PLATFORM_SPAWN_POSIX_H_
