// The POSIX entry point. Its arguments are not used: the program reads its own command line
// from the system, as on Windows.
#include "app/startup.h"

int main() { return UpdaterMain(); }
