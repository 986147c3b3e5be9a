/*
 * Checks on POSIX that unpacking marks the program and the upper-case .DLL library executable for
 * their owner, while a plain data file stays without that bit.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "formats/packet_archive.h"
#include "testing/temp_folder.h"
#include "update/unpack.h"

namespace {

TEST(UnpackPosix, ProgramsAndLibrariesCanBeRun) {
  testing_support::TempFolder temp;
  std::string archive, error;
  ASSERT_TRUE(WritePacketArchive({{"bin/game.exe", "MZ"}, {"bin/lib.DLL", "MZ"}, {"data.txt", "d"}},
                                 "k", &archive, &error));
  std::u16string message;
  ASSERT_TRUE(unpackArchive(&archive, "k", &message, temp.path() + "/"));
  for (const char* name : {"bin/game.exe", "bin/lib.DLL", "data.txt"}) {
    struct stat st;
    ASSERT_EQ(::stat((temp / name).c_str(), &st), 0) << name;
    // Only the owner's execute bit is compared: data.txt must lack it and the other two must have
    // it.
    EXPECT_EQ((st.st_mode & S_IXUSR) != 0, std::string(name) != "data.txt") << name;
  }
}

}  // namespace
