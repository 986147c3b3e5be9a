/*
 * Copies the publishing options into the release layer's inputs and hands it releaseErrors to
 * receive failure text.
 */
#include "app/publishing.h"

#include <string>

#include "app/run_options.h"
#include "app/update_run.h"
#include "release/release_build.h"
#include "ui/show_error.h"

namespace {

// An absent option becomes an empty string, so the release layer cannot tell absent from empty.
std::string OptionValue(const OptionText& option) {
  return option ? std::string(option->view()) : std::string();
}

}  // namespace

void buildRelease() {
  ReleaseInputs inputs;
  inputs.old_version = OptionValue(runOptions.old_version);
  inputs.old_hashes = OptionValue(runOptions.old_hashes);
  inputs.new_version = OptionValue(runOptions.new_version);
  inputs.new_hashes = OptionValue(runOptions.new_hashes);
  inputs.source = OptionValue(runOptions.source);
  inputs.target = OptionValue(runOptions.target);
  inputs.tag = OptionValue(runOptions.tag);
  inputs.url = OptionValue(runOptions.url);
  // The version-hash line is printed only in window mode; no option of its own controls it.
  inputs.print_version_hash = windowMode;
  BuildRelease(inputs, &releaseErrors);
}

void installLocalArchive() { InstallLocalArchive(OptionValue(runOptions.install), &releaseErrors); }
