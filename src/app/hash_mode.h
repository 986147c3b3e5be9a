#ifndef UPDATER_APP_HASH_MODE_H_
#define UPDATER_APP_HASH_MODE_H_

#include <string>

// The hash-mode line for a path: the path as given, one blank, the SHA-256 text of the file ("0"
// when it cannot be opened), a line feed.
std::string FileHashLine(const std::string& path);

// Prints FileHashLine of the "hash" option to standard output. Main thread only.
void PrintFileHash();

#endif  // UPDATER_APP_HASH_MODE_H_
