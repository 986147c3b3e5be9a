/*
 * Tests the publishing wrappers end to end in a temporary folder. A successful build clears stale
 * releaseErrors and writes the install archive. A missing old-version file puts a read error into
 * releaseErrors. Installing the built archive under a name that is not its published one fails
 * with an unpacking error.
 */
#include "app/publishing.h"

#include <gtest/gtest.h>

#include <string>

#include "app/run_options.h"
#include "app/update_run.h"
#include "platform/files.h"
#include "testing/temp_folder.h"
#include "ui/show_error.h"

namespace {

// The wrappers hand the options to the release layer and its failures to releaseErrors.
TEST(Publishing, WrappersReadTheOptionsAndFillReleaseErrors) {
  testing_support::TempFolder temp;
  // Window mode is saved and turned off so the build prints no version-hash line; the saved value
  // is restored at the end.
  const bool saved_window_mode = windowMode;
  windowMode = false;
  ASSERT_EQ(platform::MakeFolder(temp / "src"), platform::MakeFolderResult::kCreated);
  ASSERT_TRUE(platform::WriteWholeFile(temp / "src/a.txt", "a"));
  ASSERT_TRUE(platform::WriteWholeFile(temp / "v1.txt", "MagicVersionFile\r\nu 1 a/b\r\n1\r\n"));
  runOptions.old_version = String((temp / "v1.txt").c_str());
  runOptions.old_hashes = String("");
  runOptions.new_version = String((temp / "v2.txt").c_str());
  runOptions.new_hashes = String((temp / "hashes.txt").c_str());
  runOptions.source = String((temp / "src/").c_str());
  runOptions.target = String((temp / "").c_str());
  runOptions.tag = "r2";
  runOptions.url = "http://example.test";
  // Seeded with old text so the check below proves that buildRelease empties it first.
  releaseErrors = u"left from before";
  buildRelease();
  EXPECT_EQ(releaseErrors, u"");
  EXPECT_TRUE(platform::FileExists(temp / "r2_install_1.oxa"));

  runOptions.old_version = String((temp / "missing.txt").c_str());
  buildRelease();
  EXPECT_EQ(releaseErrors.rfind(u"File Error: Could not read old_version '", 0), 0u);

  releaseErrors.clear();
  runOptions.install = String((temp / "r2_install_1.oxa").c_str());  // not its published name
  installLocalArchive();
  EXPECT_EQ(releaseErrors.rfind(u"Bad Magic Bytes\nArchive: ", 0), 0u);

  // Resetting the globals keeps these options and errors out of other tests.
  runOptions = RunOptions();
  releaseErrors.clear();
  windowMode = saved_window_mode;
}

}  // namespace
