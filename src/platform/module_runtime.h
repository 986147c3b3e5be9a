#ifndef UPDATER_PLATFORM_MODULE_RUNTIME_H_
#define UPDATER_PLATFORM_MODULE_RUNTIME_H_

// The run-time start-up of this module for entry points that a host program calls after loading
// it. A host that loads the Windows executable with LoadLibrary gets no C run-time start-up of
// the executable: its global constructors have not run and the pseudo-relocations of its
// imported data are not applied (the system does not call an executable's entry point or TLS
// callbacks when it is loaded as a library). POSIX loads a shared library with its constructors
// run, so there this does nothing.
//
// Windows (mingw-w64): the run-time's own initialisers, both idempotent, run once: the
// pseudo-relocator, then __main, which runs the global constructors (and registers their
// destructors with the process's atexit; the host must therefore keep the module loaded until it
// exits). In the process the executable itself starts, both have already run and this changes
// nothing. Any thread may call it; a second caller waits until the first has finished. It relies
// only on a constant-initialised atomic.

namespace platform {

void EnsureModuleRuntime();

}  // namespace platform

#endif  // UPDATER_PLATFORM_MODULE_RUNTIME_H_
