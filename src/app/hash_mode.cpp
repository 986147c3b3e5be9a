/*
 * Builds the hash-mode line (path, blank, SHA-256 hex, line feed) and prints it only when the hash
 * option is set.
 */
#include "app/hash_mode.h"

#include "app/run_options.h"
#include "formats/sha256.h"
#include "platform/own_process.h"

std::string FileHashLine(const std::string& path) {
  return path + " " + hashToHex(sha256File(path)) + "\n";
}

void PrintFileHash() {
  if (!runOptions.hash) return;
  platform::WriteStdout(FileHashLine(std::string(runOptions.hash->view())));
}
