#ifndef UPDATER_PLATFORM_PROGRESS_WINDOW_H_
#define UPDATER_PLATFORM_PROGRESS_WINDOW_H_

// The progress window as the platform draws it: a status label, a progress bar, an info label
// and one action button, driven by a 100 ms tick. Windows shows a real window with a message
// loop; POSIX shows the same content on standard error (redrawn in place on a terminal, plain
// lines otherwise) and runs the same cadence with a condition-variable wait.
//
// What a tick decides lives above this layer (ui/); the window only reports its events and shows
// what it is told. One window per process; everything here runs on the main thread, except
// WakeProgressWindow.

#include <cstdint>
#include <string>

namespace platform {

// The owner of the window. Called on the main thread from inside RunProgressLoop.
class ProgressWindowEvents {
 public:
  virtual ~ProgressWindowEvents() = default;
  // Timer 2: every 100 ms while the window exists and the timer has not been stopped.
  virtual void OnTick() = 0;
  // WakeProgressWindow was called since the last call: the owner may tick early.
  virtual void OnWake() = 0;
  // The action button was pressed (Windows: control id 0 or 1).
  virtual void OnButton() = 0;
  // Width in pixels of the filled part of a bar whose inside is `inner_width` pixels wide; a
  // negative value when there is nothing to show (only the sunken edge is drawn).
  virtual int BarFillWidth(int inner_width) = 0;
  // The code posted with the quit message when the window is destroyed; RunProgressLoop returns
  // it.
  virtual int32_t ExitCode() = 0;
};

// The window class ("OrvelaneVantricUpdaterClass"). Non-zero on success; POSIX always succeeds.
bool RegisterProgressWindowClass();

// Creates the window titled `title` with the status label's and the button's first texts, shown
// when `visible` (hidden in check mode), and starts the 100 ms timer. False when it cannot be
// created. `events` must outlive the window.
bool CreateProgressWindow(const std::u16string& title, const std::u16string& status_text,
                          const std::u16string& button_text, bool visible,
                          ProgressWindowEvents* events);

void SetStatusText(const std::u16string& text);
void SetInfoText(const std::u16string& text);
void SetButtonText(const std::u16string& text);
// Asks for the bar to be drawn again (Windows: invalidates it with background erase).
void InvalidateBar();
// Stops timer 2; no further OnTick.
void StopTickTimer();
// Destroys the window if it exists and forgets it; its destruction posts the quit message with
// the owner's ExitCode. Safe to call when there is none.
void CloseProgressWindow();
// Pumps messages until the quit message; returns its parameter (the owner's ExitCode at the
// window's destruction). Returns at once with 2 when there is no window.
int32_t RunProgressLoop();
// The native handle (HWND on Windows) that owns message boxes, or null when there is no window
// (always null on POSIX).
void* ProgressWindowNativeHandle();

// Thread-safe: asks the loop to call OnWake soon (Windows: a posted message; POSIX: a notified
// condition variable). Does nothing when there is no window.
void WakeProgressWindow();

}  // namespace platform

#endif  // UPDATER_PLATFORM_PROGRESS_WINDOW_H_
