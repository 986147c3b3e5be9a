#ifndef UPDATER_APP_PUBLISHING_H_
#define UPDATER_APP_PUBLISHING_H_

// The publishing tasks as the update run starts them: thin wrappers that read runOptions and
// leave their failure text in releaseErrors (app/update_run.h). The work itself is in
// release/release_build.h. Main thread only.

// Builds a release from the options old_version, old_hashes (empty: no old list), new_version,
// new_hashes, source, target, tag and url. Empties releaseErrors first; afterwards it holds the
// last failure's text. In window mode the version-hash line also goes to standard output.
void buildRelease();

// Installs the packet archive named by the option "install" into the working folder, unscrambled
// with that name as given. Does nothing without the option. On failure appends the unpacking's
// message (if any), "\nArchive: " and the name to releaseErrors.
void installLocalArchive();

#endif  // UPDATER_APP_PUBLISHING_H_
