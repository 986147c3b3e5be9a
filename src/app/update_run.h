#ifndef UPDATER_APP_UPDATE_RUN_H_
#define UPDATER_APP_UPDATE_RUN_H_

#include <string>

// Failure texts of the publishing tasks (hash mode, local installation, release build): empty
// when they succeeded. The update run shows a non-empty text when the task ends.
extern std::u16string releaseErrors;

#endif  // UPDATER_APP_UPDATE_RUN_H_
