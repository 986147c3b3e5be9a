// A read error part-way through a file. On POSIX a folder opens for reading and every read of it
// fails, which stands in for a failing disk.

#include <gtest/gtest.h>

#include "formats/md5.h"
#include "formats/sha256.h"
#include "testing/temp_folder.h"

namespace {

TEST(HashesPosix, ReadErrorGivesZeroDigests) {
  testing_support::TempFolder folder;
  EXPECT_EQ(hashToHex(sha256File(folder.path())), std::string(64, '0'));
  EXPECT_EQ(versionHashFile(folder.path()), std::string(32, '0'));
}

}  // namespace
