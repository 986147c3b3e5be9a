#ifndef UPDATER_APP_PROGRESS_RUN_H_
#define UPDATER_APP_PROGRESS_RUN_H_

// The progress window of a run: it steps the engine (`updater`) through ui/progress_tick until
// the window closes, and decides `exitCode` and what is started at the end. Main thread only.

#include <cstdint>
#include <optional>

// Registers the window class, loads the texts, creates the window (shown in window mode, hidden
// otherwise) and pumps its loop until it closes. Returns the code the window posted (also left
// in `exitCode`), or none when the window could not be set up. A thread wakes the loop whenever
// the transport reports a change, so a finished download is handled without waiting for the
// next 100 ms tick; it is joined before this returns. `progressWindowHandle` names the window
// while it lives.
std::optional<int32_t> RunProgressWindow();

#endif  // UPDATER_APP_PROGRESS_RUN_H_
