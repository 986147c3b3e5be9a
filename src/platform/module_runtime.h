#ifndef UPDATER_PLATFORM_MODULE_RUNTIME_H_
#define UPDATER_PLATFORM_MODULE_RUNTIME_H_

// The run-time start-up of this module for entry points that a host program calls after loading
// it. A host that loads the Windows executable with LoadLibrary gets no C run-time start-up of
// the executable: its global constructors have not run and the pseudo-relocations of its
// imported data are not applied (the system does not call an executable's entry point or TLS
// callbacks when it is loaded as a library). POSIX loads a shared library with its constructors
// run, so there this does nothing.
//
// Windows (mingw-w64), once per process:
// 1. What the loader may have left undone: Wine maps an executable loaded as a library without
//    applying its relocations or binding its imports (Windows does both). Relocations are applied
//    when a pointer that the loader would have moved still holds its link-time value, and every
//    import table entry that still holds its name is bound (LoadLibraryA/GetProcAddress, found
//    through the process's module list and kernel32's export table, since no import may be
//    called before this).
// 2. The run-time's own initialisers, both idempotent: the pseudo-relocator, then __main, which
//    runs the global constructors (and registers their destructors with the process's atexit; the
//    host must therefore keep the module loaded until it exits).
// In the process the executable itself starts, all of this has been done and nothing changes. Any
// thread may call it; a second caller waits until the first has finished. It relies only on
// constant-initialised data. False when the module cannot be made usable (an import that cannot
// be found): then nothing else of the module may be called.

namespace platform {

bool EnsureModuleRuntime();

}  // namespace platform

#endif  // UPDATER_PLATFORM_MODULE_RUNTIME_H_
