#ifndef UPDATER_PLATFORM_PROGRESS_WINDOW_POSIX_H_
#define UPDATER_PLATFORM_PROGRESS_WINDOW_POSIX_H_

// Test seam of the POSIX progress display (platform/progress_window.h): where it writes and
// whether that counts as a terminal. A test assigns its own and restores it with
// progressDisplayHooks = ProgressDisplayHooks().

namespace platform {

struct ProgressDisplayHooks {
  int fd = 2;         // standard error
  int terminal = -1;  // -1: ask isatty(fd); 0: plain lines; 1: one line redrawn in place
  // A terminal line is redrawn at most this often (the final state is always drawn).
  int redraw_interval_ms = 250;
};
extern ProgressDisplayHooks progressDisplayHooks;

}  // namespace platform

#endif  // UPDATER_PLATFORM_PROGRESS_WINDOW_POSIX_H_
