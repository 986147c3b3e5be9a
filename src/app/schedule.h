#ifndef UPDATER_APP_SCHEDULE_H_
#define UPDATER_APP_SCHEDULE_H_

// What is started when the run ends. Nothing is started while the window is open: the window
// records the program here and FinishRun starts it once the network is down and the lock is
// given up. Main thread only.

#include "core/string.h"

// The program to start at the end of the run (empty: none) and its arguments (each scheduling
// appends the process's own arguments, which begin with a blank). Consumed by FinishRun.
extern String pendingProgram;
extern String pendingArguments;

// Records the game ("execute") with this process's arguments; without "execute", nothing.
void ScheduleGame();

// Records the updater the engine saved (its getFileName) with this process's arguments, logs
// "restart <file>" and takes the network layer down at once: the new updater must find the old
// one quiet.
void ScheduleRestart();

// FinishRun's last step: in window mode, the recorded program is started after a short pause,
// watched when it is the game ("execute" exactly), plain otherwise (a new updater). The record is
// cleared, so a program is started at most once.
void StartPendingProgram();

#endif  // UPDATER_APP_SCHEDULE_H_
