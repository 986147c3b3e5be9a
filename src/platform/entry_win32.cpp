// The Windows GUI entry point. Its arguments are not used: the program reads its own command
// line from the system.
#include <windows.h>

#include "app/startup.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) { return UpdaterMain(); }
